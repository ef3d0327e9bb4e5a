#!/usr/bin/python3
"""SMTP client delivery rate against peers: the gateway's SMTP client (in
process and as pellsend), Python's smtplib, Postfix's smtp-source and msmtp
all send the same message, one connection each, to Postfix's smtp-sink on a
loopback port (a fresh sink for every run).

    bench/mail/smtp_client_peers.py --build-dir build-bench --messages 2000 --size 2048

Each run is paired with an smtp-source run next to it (the ratio column).
Every run is checked against the sink's own counters: it must have taken
exactly the number of messages sent, over exactly as many sessions.
"""

import argparse
import concurrent.futures
import os
import shutil
import smtplib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "integration"))
from pellharness import free_port, port_open, wait_until  # noqa: E402  (the test harness's waits)

SENDER = "fax@gateway.test"
RECIPIENT = "user@one.test"
HELO = "bench.gateway.test"


def message_of_size(size):
    """A plain mail of `size` bytes with LF line ends (every client sends CR LF).
    It has the headers msmtp would add otherwise, so all send the same bytes."""
    text = (f"From: {SENDER}\nTo: {RECIPIENT}\nDate: Sat, 12 Dec 2026 12:00:00 +0000\n"
            "Message-ID: <bench.1@gateway.test>\nSubject: bench\n\n")
    line = "A line of the fax notification text, 60 characters long....\n"
    while len(text) + len(line) <= size:
        text += line
    if len(text) < size:
        text += "x" * (size - len(text) - 1) + "\n"
    return text.encode("ascii")


class Sink:
    """smtp-sink on a free loopback port, for one run. With -c it prints its
    running counters ("sess=N quit=N mesg=N", each ended by CR) at every
    session end, QUIT and "."; they go to a file that is read when the run is
    over, so nothing else on the machine wakes up per message."""

    def __init__(self, directory):
        self.port = free_port()
        self.counter_path = os.path.join(directory, f"sink-{self.port}.counters")
        command = ["smtp-sink", "-c"]
        if os.geteuid() == 0:
            command += ["-u", "nobody"]  # it refuses to run as root otherwise
        command += [f"127.0.0.1:{self.port}", "256"]
        with open(self.counter_path, "wb") as counters:
            self.process = subprocess.Popen(command, stdout=counters, stderr=subprocess.PIPE)
        try:
            self._wait_for_port(timeout=10)
            # The probe is a session of its own: it must be counted before the run.
            if self.wait_for(messages=0, sessions=1)["sess"] != 1:
                raise RuntimeError("smtp-sink does not report its counters")
        except BaseException:
            self.close()
            raise
        self.base = self.counters()

    def _wait_for_port(self, timeout):
        def ready():
            if self.process.poll() is not None:
                raise RuntimeError("smtp-sink ended: " + self.process.stderr.read().decode(errors="replace"))
            return port_open(self.port)
        wait_until(ready, timeout, "smtp-sink on port %d" % self.port)

    def counters(self):
        with open(self.counter_path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 256))
            records = f.read().split(b"\r")[:-1]  # the last part is not complete yet
        if not records:
            return {"sess": 0, "quit": 0, "mesg": 0}
        return {k.decode(): int(v) for k, v in (field.split(b"=") for field in records[-1].split())}

    def wait_for(self, messages, sessions=None, timeout=10.0):
        """Polls the counters until `messages` messages and `sessions` (default:
        as many) sessions more than at the start of the run have ended, or the
        time-out passed; returns the increase."""
        sessions = messages if sessions is None else sessions
        base = getattr(self, "base", {"sess": 0, "quit": 0, "mesg": 0})
        deadline = time.monotonic() + timeout
        while True:
            now = self.counters()
            grown = {k: now[k] - base[k] for k in base}
            if (grown["mesg"] >= messages and grown["sess"] >= sessions) or time.monotonic() > deadline:
                return grown
            time.sleep(0.005)  # polling the counters, bounded by the deadline

    def close(self):
        self.process.terminate()
        self.process.wait()
        self.process.stderr.close()
        os.remove(self.counter_path)


def run_per_message_processes(command, message_path, count, senders, env, check):
    """Runs one process per message, `senders` at a time."""

    def send_one(_):
        with open(message_path, "rb") as stdin:
            done = subprocess.run(command, stdin=stdin, capture_output=True, env=env)
        if done.returncode != 0 or not check(done.stdout):
            raise RuntimeError(f"{command[0]} failed ({done.returncode}): "
                               f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")

    with concurrent.futures.ThreadPoolExecutor(max_workers=senders) as pool:
        list(pool.map(send_one, range(count)))


def run_smtplib(port, message, count, senders):
    def send_one(_):
        with smtplib.SMTP("127.0.0.1", port, local_hostname=HELO) as client:
            client.sendmail(SENDER, [RECIPIENT], message)  # a str: smtplib makes the CR LF itself

    if senders == 1:
        for i in range(count):
            send_one(i)
        return
    with concurrent.futures.ThreadPoolExecutor(max_workers=senders) as pool:
        list(pool.map(send_one, range(count)))


def build_peers(args, message_path, message, env, spool):
    """Returns [(name, senders, run)], the sequential runs first; run(port)
    sends args.messages messages to the sink on that port."""
    peers = []
    bench = os.path.join(args.build_dir, "bench", "mail", "smtp_client_peer_bench")
    pellsend = os.path.join(args.build_dir, "src", "mail", "pellsend")
    n = args.messages

    def in_process(senders):
        return lambda port: subprocess.run(
            [bench, "--port", str(port), "--messages", str(n), "--senders", str(senders),
             "--message", message_path], check=True, capture_output=True, env=env)

    def pellsend_each(senders):
        return lambda port: run_per_message_processes(
            [pellsend, "--smarthost", f"127.0.0.1:{port}", "--helo", HELO, "--from", SENDER,
             "--to", RECIPIENT, "--spool", spool],
            message_path, n, senders, env, lambda out: out.strip() == b"delivered")

    def smtp_source(senders):
        # Without -d smtp-source closes the connection after every message.
        return lambda port: subprocess.run(
            ["smtp-source", "-s", str(senders), "-m", str(n), "-F", message_path, "-f", SENDER,
             "-t", RECIPIENT, "-M", HELO, f"127.0.0.1:{port}"], check=True, capture_output=True)

    def msmtp_each(senders):
        # --host: command-line settings only, no configuration file.
        return lambda port: run_per_message_processes(
            ["msmtp", "--host=127.0.0.1", f"--port={port}", "--auth=off", "--tls=off",
             f"--domain={HELO}", f"--from={SENDER}", RECIPIENT],
            message_path, n, senders, env, lambda out: True)

    def python_smtplib(senders):
        return lambda port: run_smtplib(port, message.decode("ascii"), n, senders)

    for senders in sorted({1, args.senders}):
        peers += [("CSendSMTP (in process)", senders, in_process(senders)),
                  ("pellsend (process per message)", senders, pellsend_each(senders)),
                  ("smtp-source", senders, smtp_source(senders)),
                  ("msmtp (process per message)", senders, msmtp_each(senders)),
                  ("Python smtplib", senders, python_smtplib(senders))]
    if args.only:
        peers = [p for p in peers if p[0] == "smtp-source" or
                 any(word.lower() in p[0].lower() for word in args.only)]
    return peers


def timed_run(directory, name, senders, run, messages):
    """Runs one peer against a sink of its own (no run inherits another's
    TIME_WAIT sockets) and returns its rate, after checking the sink took
    every message over a connection of its own."""
    sink = Sink(directory)
    try:
        start = time.perf_counter()
        run(sink.port)
        seconds = time.perf_counter() - start
        grown = sink.wait_for(messages)
    finally:
        sink.close()
    if grown["mesg"] != messages or grown["sess"] != messages:
        sys.exit(f"{name} x{senders}: the sink took {grown['mesg']} messages in "
                 f"{grown['sess']} sessions, expected {messages} each")
    return messages / seconds


def measure(directory, peers, args):
    """Every peer runs once a round, right next to an smtp-source run with as
    many senders, so each ratio compares two runs under the same machine load
    (the machine is shared; its load drifts within a minute)."""
    reference = {senders: run for name, senders, run in peers if name == "smtp-source"}
    rates = {(name, senders): [] for name, senders, _ in peers}
    references = {(name, senders): [] for name, senders, _ in peers}
    ratios = {(name, senders): [] for name, senders, _ in peers}
    others = [p for p in peers if p[0] != "smtp-source"]
    for round_no in range(args.rounds):
        # Each round starts with another peer, and the reference alternates
        # between running before and after, so neither always goes first.
        shift = round_no % len(others)
        for name, senders, run in others[shift:] + others[:shift]:
            pair = [("smtp-source", reference[senders]), (name, run)]
            if round_no % 2:
                pair.reverse()
            got = {who: timed_run(directory, who, senders, what, args.messages) for who, what in pair}
            rates[(name, senders)].append(got[name])
            rates[("smtp-source", senders)].append(got["smtp-source"])
            references[(name, senders)].append(got["smtp-source"])
            ratios[(name, senders)].append(got[name] / got["smtp-source"])
    return rates, references, ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build-bench", help="Release build with PELL_BUILD_BENCH=ON")
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--size", type=int, default=2048, help="message size in bytes")
    parser.add_argument("--senders", type=int, default=8, help="concurrent senders of the parallel runs")
    parser.add_argument("--rounds", type=int, default=3, help="every peer runs once a round")
    parser.add_argument("--only", nargs="*", help="peers whose name contains one of these words")
    args = parser.parse_args()
    missing = [tool for tool in ("smtp-sink", "smtp-source", "msmtp") if not shutil.which(tool)]
    if missing:
        sys.exit(f"not installed: {' '.join(missing)}; run scripts/install-deps test")
    for program in (os.path.join(args.build_dir, "bench", "mail", "smtp_client_peer_bench"),
                    os.path.join(args.build_dir, "src", "mail", "pellsend")):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is not built: cmake --build {args.build_dir} "
                     "--target smtp_client_peer_bench pellsend")

    with tempfile.TemporaryDirectory(prefix="smtp_peers_") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_RUNTIME_DIR=home, TMPDIR=home)
        message = message_of_size(args.size)
        message_path = os.path.join(home, "message.eml")
        with open(message_path, "wb") as f:
            f.write(message)
        spool = os.path.join(home, "spool")
        peers = build_peers(args, message_path, message, env, spool)
        load_before = os.getloadavg()
        rates, references, ratios = measure(home, peers, args)
        load_after = os.getloadavg()

    print(f"{args.messages} messages of {args.size} bytes, one connection each, "
          f"{args.rounds} rounds; {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print(f"load average (1 min) before {load_before[0]:.2f}, after {load_after[0]:.2f}; "
          f"{os.cpu_count()} CPUs")
    print("messages/s: median of the rounds; smtp-source alongside: median of the smtp-source runs "
          "paired with that client's runs; ratio: median (lowest-highest) of the paired ratios")
    print()
    print("| client | senders | messages/s | smtp-source alongside | ratio to smtp-source |")
    print("|---|---|---|---|---|")

    def ratio_text(value):
        return f"{value:.2f}" if value >= 0.1 else f"{value:.3f}"

    for name, senders, _ in peers:
        if name == "smtp-source":
            alongside, spread = "all its runs", "1"
        else:
            alongside = f"{statistics.median(references[(name, senders)]):,.0f}"
            r = ratios[(name, senders)]
            spread = f"{ratio_text(statistics.median(r))} ({ratio_text(min(r))}-{ratio_text(max(r))})"
        print(f"| {name} | {senders} | {statistics.median(rates[(name, senders)]):,.0f} | {alongside} | {spread} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
