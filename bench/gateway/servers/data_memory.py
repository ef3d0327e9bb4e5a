#!/usr/bin/env python3
"""Peak memory of the gateway's SMTP server while N clients send a large
message each at the same time (default: ten of 60 MB). The server process is
the test host `mailservers`; its VmHWM (peak resident set) and VmRSS are read
from /proc before, at the end of the run and after the sessions ended. Every
message must arrive byte-exact.

  bench/gateway/servers/data_memory.py --build build [--clients 10] [--megabytes 60]
"""
import argparse
import glob
import os
import socket
import subprocess
import sys
import tempfile
import threading


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                fields[key] = int(value.split()[0]) // 1024  # MiB
    return fields


def message(index, megabytes):
    line = (b"%03d " % index) + b"x" * 94 + b"\r\n"
    head = b"From: bench@example.test\r\nSubject: big %d\r\n\r\n" % index
    return head + line * (megabytes * 1000 * 1000 // len(line))


def send(port, data, index, errors):
    try:
        with socket.create_connection(("127.0.0.1", port), source_address=("127.0.1.%d" % (index + 1), 0)) as s:
            reader = s.makefile("rb")
            reader.readline()
            s.sendall(b"MAIL FROM:<bench@example.test>\r\nRCPT TO:<fax@gateway.test>\r\nDATA\r\n")
            for _ in range(3):
                reader.readline()
            view = memoryview(data)
            for at in range(0, len(data), 1 << 16):
                s.sendall(view[at:at + (1 << 16)])
            s.sendall(b".\r\nQUIT\r\n")
            reply = reader.readline()
            if not reply.startswith(b"250"):
                errors.append(reply)
    except OSError as error:
        errors.append(error)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--clients", type=int, default=10)
    parser.add_argument("--megabytes", type=int, default=60)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data")
        spool = os.path.join(home, "spool")
        server = subprocess.Popen([os.path.join(args.build, "tests/gateway/servers/mailservers"),
                                   "--spool", spool, "--user", "a:b"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
        port = int(server.stdout.readline().split()[1].split("=")[1])
        before = status(server.pid)
        messages = [message(i, args.megabytes) for i in range(args.clients)]
        errors = []
        threads = [threading.Thread(target=send, args=(port, messages[i], i, errors)) for i in range(args.clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        after = status(server.pid)
        stored = []
        for path in glob.glob(os.path.join(spool, "Incomming", "*.eml")):
            with open(path, "rb") as f:
                stored.append(f.read())
        server.stdin.close()
        server.wait(30)
        exact = sorted(stored) == sorted(m.replace(b"\r\n..", b"\r\n.") for m in messages)
        print(f"clients={args.clients} size={args.megabytes}MB errors={len(errors)} byte_exact={exact}")
        print(f"before: RSS {before['VmRSS']} MiB; peak during the run: {after['VmHWM']} MiB; "
              f"after the sessions ended: RSS {after['VmRSS']} MiB")
        print(f"peak growth per connection: {(after['VmHWM'] - before['VmRSS']) / args.clients:.2f} MiB")
        return 0 if exact and not errors else 1


if __name__ == "__main__":
    sys.exit(main())
