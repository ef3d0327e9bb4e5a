#!/usr/bin/env python3
"""Load run against the gateway's SMTP server: S parallel sessions send M
messages of about 4 KiB in all, each with a unique Message-ID. Afterwards
every message must be in the spool exactly once and byte-identical.
With --kill-after N the server gets SIGKILL after N messages were
accepted; then every ".eml" left must still be one complete message.

  bench/gateway/servers/smtp_load.py --build build --sessions 50 --messages 5000
"""
import argparse
import glob
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BODY_LINE = b"." + b"x" * 70 + b"\r\n"  # leading dot: exercises stuffing both ways


def message(session, number):
    head = (b"From: load@example.test\r\nTo: fax@gateway.test\r\n"
            b"Message-ID: <%d.%d@load.test>\r\nSubject: load %d/%d\r\n\r\n" % (session, number, session, number))
    return head + BODY_LINE * ((4096 - len(head)) // len(BODY_LINE))


def stuffed(data):
    return b"\r\n".join(b"." + line if line.startswith(b".") else line
                        for line in data.split(b"\r\n"))


class Session(threading.Thread):
    def __init__(self, port, index, count, accepted):
        super().__init__(daemon=True)
        self.port, self.index, self.count, self.accepted = port, index, count, accepted
        self.sent = []
        self.error = None

    def expect(self, sock, prefix):
        data = b""
        while not data.endswith(b"\r\n"):
            chunk = sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        if not data.startswith(prefix):
            raise RuntimeError(f"expected {prefix!r}, got {data!r}")

    def run(self):
        try:
            # Sessions come from many loopback addresses, as many clients
            # would: the server allows only a few connections per address.
            source = ("127.0.%d.%d" % (1 + self.index // 250, 1 + self.index % 250), 0)
            with socket.create_connection(("127.0.0.1", self.port), source_address=source) as s:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.expect(s, b"220")
                s.sendall(b"HELO load.test\r\n")
                self.expect(s, b"250")
                for n in range(self.count):
                    data = message(self.index, n)
                    s.sendall(b"MAIL FROM:<load@example.test>\r\n")
                    self.expect(s, b"250")
                    s.sendall(b"RCPT TO:<fax@gateway.test>\r\n")
                    self.expect(s, b"250")
                    s.sendall(b"DATA\r\n")
                    self.expect(s, b"354")
                    s.sendall(stuffed(data) + b".\r\n")
                    self.expect(s, b"250")
                    self.sent.append(data)
                    with self.accepted[1]:
                        self.accepted[0] += 1
                s.sendall(b"QUIT\r\n")
        except Exception as e:  # a killed server ends every session
            self.error = e


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--sessions", type=int, default=50)
    parser.add_argument("--messages", type=int, default=5000)
    parser.add_argument("--kill-after", type=int, default=0)
    parser.add_argument("--server", default="",
                        help="another server command taking --spool DIR (e.g. aiosmtpd_fsync.py)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        spool = os.path.join(home, "spool")
        command = ([args.server, "--spool", spool] if args.server else
                   [os.path.join(args.build, "tests/gateway/servers/mailservers"), "--spool", spool,
                    "--user", "localuser:secret"])
        server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            env=dict(os.environ, HOME=home, TMPDIR=home))
        port = int(server.stdout.readline().split()[1].split(b"=")[1])
        accepted = [0, threading.Lock()]
        per = args.messages // args.sessions
        sessions = [Session(port, i, per, accepted) for i in range(args.sessions)]
        start = time.monotonic()
        for s in sessions:
            s.start()
        if args.kill_after:
            while accepted[0] < args.kill_after and any(s.is_alive() for s in sessions):
                time.sleep(0.01)  # wait-for: enough messages accepted
            server.send_signal(signal.SIGKILL)
        for s in sessions:
            s.join()
        elapsed = time.monotonic() - start
        server.stdin.close()
        server.wait()

        sent = [m for s in sessions for m in s.sent]
        stored = []
        for path in glob.glob(os.path.join(spool, "Incomming", "*.eml")):
            with open(path, "rb") as f:
                stored.append(f.read())
        leftovers = [n for n in os.listdir(os.path.join(spool, "Incomming")) if not n.endswith(".eml")]
        if args.kill_after:
            expected = {message(i, n) for i in range(args.sessions) for n in range(per)}
            partial = [m for m in stored if m not in expected]
            print(f"killed after {accepted[0]} accepted: {len(stored)} .eml files, "
                  f"{len(partial)} not a complete message, {len(leftovers)} temporary files left")
            return 1 if partial or len(stored) < accepted[0] else 0
        errors = [s.error for s in sessions if s.error]
        ok = sorted(stored) == sorted(sent) and len(sent) == per * args.sessions and not errors
        print(f"{args.sessions} sessions, {len(sent)} messages in {elapsed:.2f} s: "
              f"{len(sent) / elapsed:.0f} msg/s; spool {'matches' if ok else 'DIFFERS'} "
              f"({len(stored)} files, {len(leftovers)} other files){'; errors: ' + str(errors[:3]) if errors else ''}")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
