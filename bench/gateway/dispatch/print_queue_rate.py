#!/usr/bin/env python3
"""Mails per second from the inbound spool to the fax printer's queue: the
real pellgate and faxsim in a throw-away HOME, N mails spooled before the
gateway starts, timed from the first mails leaving the spool to the last.
A mail leaves the spool only once its print job is durable in the queue;
mails leave one at a time or a batch at once, so the rate counts the mails
that left between the first look after mails began to leave and the look
that found the spool empty. pellgate's CPU time over the same span (from
/proc) says whether it was bound by the CPU or waiting (for syncs); on a
shared machine the time its threads waited runnable for a CPU that other
programs held counts towards the CPU too.

  bench/gateway/dispatch/print_queue_rate.py --build build-bench --mails 300 --rounds 5
"""
import argparse
import ctypes
import os
import select
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "..", "build"))
    parser.add_argument("--mails", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cover", action="store_true", help="every mail behind the sender's cover page")
    return parser.parse_args()


ARGS = parse_args()
os.environ["PELL_BUILD_DIR"] = os.path.abspath(ARGS.build)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "integration"))
from pellharness import GATEWAY_KEY, IMPORT_KEY, Sandbox, free_port, wait_until  # noqa: E402

SENDER = "anna@example.com"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def spool_mails(directory, count):
    os.makedirs(directory, exist_ok=True)
    for n in range(count):
        text = ("From: Anna <%s>\r\nTo: 0401234@fax.local\r\nSubject: Mail %d\r\n\r\n"
                "Bitte rufen Sie uns zurueck, Vorgang %d.\r\n" % (SENDER, n, n))
        with open(os.path.join(directory, "fax_%04X.eml" % n), "w", newline="") as f:
            f.write(text)



def scheduler_seconds(pid):
    """Seconds pellgate's threads ran, and waited runnable for a CPU (other
    programs had it): on a shared machine the second is CPU-bound time too."""
    ran = waited = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                fields = f.read().split()
        except FileNotFoundError:
            continue  # a thread that just ended
        ran += int(fields[0])
        waited += int(fields[1])
    return ran / 1e9, waited / 1e9


def spooled(directory):
    return sum(1 for name in os.listdir(directory) if name.endswith(".eml"))


class DirectoryWatch:
    """Wakes on every entry created, removed or renamed in one directory
    (inotify), so the span is timed without polling."""

    _EVENTS = 0x100 | 0x200 | 0x40 | 0x80  # IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO

    def __init__(self, directory):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.fsencode(directory), self._EVENTS) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + directory)

    def wait(self, timeout):
        if select.select([self.fd], [], [], timeout)[0]:
            try:
                os.read(self.fd, 65536)
            except BlockingIOError:
                pass

    def close(self):
        os.close(self.fd)


def one_round(mails, cover):
    box = Sandbox(keep=False)
    try:
        spool = os.path.join(box.data, "Harlund", "Velkor", "Spool", "Incomming")
        box.use_free_listener_ports()
        box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 3600)
        box.set_registry(IMPORT_KEY, "Recipients", "multi",
                         SENDER + ": :%s:anna:pw:0" % ("Deckblatt" if cover else " "))
        spool_mails(spool, mails)
        faxsim = box.start("faxsim", "--msn", "0409999")
        faxsim.wait_for_stderr("ready")
        watch = DirectoryWatch(spool)
        try:
            gateway = box.start("pellgate", "--web-port", free_port())
            while spooled(spool) >= mails:
                if not gateway.running():
                    raise RuntimeError("pellgate exited: " + gateway.stderr_text())
                watch.wait(1.0)
            first, cpu_first = time.monotonic(), cpu_seconds(gateway.pid)
            ran_first, waited_first = scheduler_seconds(gateway.pid)
            left_first = mails - spooled(spool)
            deadline = first + 600
            while spooled(spool):
                if time.monotonic() > deadline:
                    raise RuntimeError("mails left in the spool: %d" % spooled(spool))
                watch.wait(1.0)
            last, cpu_last = time.monotonic(), cpu_seconds(gateway.pid)
            ran_last, waited_last = scheduler_seconds(gateway.pid)
        finally:
            watch.close()
        failed = os.path.join(box.data, "Harlund", "Velkor", "Spool", "Failed")
        if os.path.isdir(failed) and os.listdir(failed):
            raise RuntimeError("mails failed: %s" % os.listdir(failed))
        span = last - first
        return ((mails - left_first) / span, (cpu_last - cpu_first) / span,
                (waited_last - waited_first) / span)
    finally:
        box.close()


def main():
    rates, busy, queued = [], [], []
    for round_number in range(1, ARGS.rounds + 1):
        rate, cpu_share, runnable_share = one_round(ARGS.mails, ARGS.cover)
        load = os.getloadavg()[0]
        print("round %d: %.0f mails/s, pellgate CPU %.0f%% of the span, waiting for a CPU %.0f%%, load average %.1f"
              % (round_number, rate, 100 * cpu_share, 100 * runnable_share, load), flush=True)
        rates.append(rate)
        busy.append(cpu_share)
        queued.append(runnable_share)
    print("median %.0f mails/s (%.0f-%.0f), pellgate CPU %.0f%% (%.0f-%.0f%%), waiting for a CPU %.0f%% (%.0f-%.0f%%)"
          % (statistics.median(rates), min(rates), max(rates), 100 * statistics.median(busy),
             100 * min(busy), 100 * max(busy), 100 * statistics.median(queued), 100 * min(queued), 100 * max(queued)))


if __name__ == "__main__":
    main()
