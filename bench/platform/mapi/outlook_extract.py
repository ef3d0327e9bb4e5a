#!/usr/bin/env python3
"""Extracting the attachments of a large winmail.dat and a large .msg file:
ours (`mailinspect --outlook FILE --extract DIR`, which reads every
attachment into a message of the mail store and writes it out through the
attachment's stream, as the gateway does before printing) beside Debian's
`tnef` and `ytnef` (which write the attachments to files) and beside a
python3-olefile script that writes the attachment streams of the .msg file;
also `mailinspect --outlook FILE` (JSON with every attachment's SHA-256).
Files of 5, 10, 20 and 40 MB (four attachments each) show whether the cost
grows linearly and memory stays bounded by the largest attachment. Prints
the median wall time and CPU time (user + system; the fairer figure on a
busy machine) of the rounds and the peak resident memory. mailinspect's
throw-away store goes to a memory-backed runtime directory, as in a desktop
session; large values go to $TMPDIR (or /tmp), on disk here. Usage:
    bench/platform/mapi/outlook_extract.py [build-dir] [rounds]"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("PELL_BUILD_DIR", "build")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
INSPECT = os.path.abspath(os.path.join(BUILD, "src", "mailinspect", "mailinspect"))

OLEFILE_EXTRACT = r"""
import olefile, sys, os
with olefile.OleFileIO(sys.argv[1]) as ole:
    for entry in ole.listdir():
        if len(entry) == 2 and entry[0].startswith("__attach") and entry[1] == "__substg1.0_37010102":
            with open(os.path.join(sys.argv[2], entry[0]), "wb") as out:
                out.write(ole.openstream(entry).read())
"""


def attribute(level, tag, data):
    return struct.pack("<BII", level, tag, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)


def winmail(total, parts=4):
    stream = struct.pack("<IH", 0x223E9F78, 1) + attribute(1, 0x00018004, b"Large\0") + \
        attribute(1, 0x0002800C, b"Four attachments\0")
    for i in range(parts):
        data = os.urandom(total // parts)
        stream += attribute(2, 0x00069002, struct.pack("<HIHHI", 1, 0xFFFFFFFF, 0, 0, 0))
        stream += attribute(2, 0x00018010, b"part%d.bin\0" % i) + attribute(2, 0x0006800F, data)
    return stream


def measure(command, workdir):
    # /usr/bin/time gives the peak RSS of a process that did not start as a
    # fork of this large Python one; wait4 gives CPU time in microseconds
    # (time's own output rounds it to 10 ms, too coarse for these figures).
    wall, cpu, peak = [], [], 0
    for _ in range(ROUNDS):
        out = tempfile.mkdtemp(dir=workdir)
        argv = [a.replace("{out}", out) for a in command]
        start = time.monotonic()
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, cwd=out)
        _, status, usage = os.wait4(child.pid, 0)
        wall.append(time.monotonic() - start)
        errors = child.stderr.read().decode(errors="replace")
        child.stderr.close()
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit(f"{argv[0]} failed: {errors[-500:]}")
        cpu.append(usage.ru_utime + usage.ru_stime)
        peak = max(peak, int(errors.strip().splitlines()[-1]))
        shutil.rmtree(out)
    return statistics.median(wall), statistics.median(cpu), peak / 1024


def main():
    work = tempfile.mkdtemp()
    if os.path.isdir("/dev/shm"):
        os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(dir="/dev/shm")
    try:
        print(f"load average before: {os.getloadavg()[0]:.2f}; rounds: {ROUNDS}")
        print("| file | size | reader | wall s (median) | CPU s (median) | peak RSS MB |")
        print("|---|---|---|---|---|---|")
        for megabytes in (5, 10, 20, 40):
            dat = os.path.join(work, f"winmail-{megabytes}.dat")
            with open(dat, "wb") as f:
                f.write(winmail(megabytes * 1024 * 1024))
            msg = os.path.join(work, f"large-{megabytes}.msg")
            subprocess.run([INSPECT, "--outlook", dat, "--save-msg", msg], check=True, capture_output=True)
            script = os.path.join(work, "extract.py")
            with open(script, "w") as f:
                f.write(OLEFILE_EXTRACT)
            rows = [
                ("winmail.dat", dat, "ours (mailinspect --extract)", [INSPECT, "--outlook", dat, "--extract", "{out}"]),
                ("winmail.dat", dat, "ours (mailinspect, JSON + SHA-256)", [INSPECT, "--outlook", dat]),
                ("winmail.dat", dat, "tnef", ["tnef", "--number-backups", "-C", "{out}", dat]),
                ("winmail.dat", dat, "ytnef", ["ytnef", "-f", "{out}", dat]),
                (".msg", msg, "ours (mailinspect --extract)", [INSPECT, "--outlook", msg, "--extract", "{out}"]),
                (".msg", msg, "ours (mailinspect, JSON + SHA-256)", [INSPECT, "--outlook", msg]),
                (".msg", msg, "python3-olefile", ["/usr/bin/python3", script, msg, "{out}"]),
            ]
            for kind, path, name, command in rows:
                seconds, cpu, rss = measure(command, work)
                print(f"| {kind} | {os.path.getsize(path) / 1048576:.1f} MB | {name} | {seconds:.3f} | {cpu:.3f} | {rss:.1f} |")
        print(f"load average after: {os.getloadavg()[0]:.2f}")
    finally:
        shutil.rmtree(work)
        if os.environ.get("XDG_RUNTIME_DIR", "").startswith("/dev/shm/"):
            shutil.rmtree(os.environ["XDG_RUNTIME_DIR"])


if __name__ == "__main__":
    main()
