#!/usr/bin/python3
"""POP3 retrieval against peers: the gateway's POP3 client
(pop3_fetch_bench), fetchmail and Python's poplib each retrieve the same
mailbox of N mails from a private Dovecot pop3d on loopback, plain and over
implicit TLS (a certificate of an authority made for the run, checked by
every client). Nobody deletes, so every run sees the same mailbox.

    bench/mail/pop3_clients.py --build-dir build-bench --mails 1000 --size 102400 --rounds 3

Each run is checked: the client must report all N mails (fetchmail: N
"reading message" lines), and the mailbox must still hold N afterwards. The
clients take turns inside each round, so a change of machine load hits all
of them alike; the figure is the median over the rounds. The client's own CPU
time (user + system) shows how much of the wall time is the client's work
and how much is waiting for the server.
"""

import argparse
import os
import poplib
import re
import resource
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration"))
from pellharness import PrivateDovecot, make_test_ca  # noqa: E402


def mail_of_size(number, size):
    text = ("From: Anna <anna@example.com>\nTo: 0401234@fax.local\nSubject: Fax %d\n"
            "Message-ID: <bench.%d@example.com>\n\n" % (number, number))
    line = "A line of a fax mail body, sixty characters long, more or.\n"
    body = []
    while len(text) + sum(map(len, body)) + len(line) <= size:
        body.append(line)
    # every tenth line starts with a dot, so the clients un-dot-stuff
    body = [("." + l[1:]) if i % 10 == 0 else l for i, l in enumerate(body)]
    return text + "".join(body)


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_ours(build_dir, port, tls, ca):
    argv = [os.path.join(build_dir, "bench", "mail", "pop3_fetch_bench"), "--port", str(port),
            "--security", "tls" if tls else "none", "--ca", ca]
    start, cpu = time.monotonic(), child_cpu()
    done = subprocess.run(argv, capture_output=True, text=True)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        raise SystemExit("pop3_fetch_bench failed: " + done.stderr + done.stdout)
    return elapsed, child_cpu() - cpu, int(re.search(r"mails=(\d+)", done.stdout).group(1))


def run_fetchmail(work, port, tls, ca):
    rc = os.path.join(work, "fetchmailrc")
    options = ("ssl sslcertck sslcertfile '%s' sslcommonname 'mail.test' sslproto 'tls1.2+'" % ca) if tls else "sslproto ''"
    with open(rc, "w") as f:
        f.write("set no syslog\npoll 127.0.0.1 with proto POP3 port %d and options no dns\n"
                "  user 'fax' there with password 'secret' is 'bench' here options keep fetchall %s\n"
                % (port, options))
    os.chmod(rc, 0o600)
    env = dict(os.environ, HOME=work, FETCHMAILHOME=work)
    argv = ["fetchmail", "-f", rc, "--nodetach", "--bsmtp", "/dev/null", "--idfile", os.path.join(work, "ids")]
    start, cpu = time.monotonic(), child_cpu()
    done = subprocess.run(argv, capture_output=True, text=True, env=env)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        raise SystemExit("fetchmail failed (%d): %s%s" % (done.returncode, done.stderr, done.stdout[-2000:]))
    return elapsed, child_cpu() - cpu, len(re.findall(r"reading message \S+ of \d+", done.stdout + done.stderr))


def run_poplib(port, tls, ca):
    start, cpu = time.monotonic(), time.process_time()
    if tls:
        client = poplib.POP3_SSL("127.0.0.1", port, context=ssl.create_default_context(cafile=ca))
    else:
        client = poplib.POP3("127.0.0.1", port)
    client.user("fax")
    client.pass_("secret")
    count, _ = client.stat()
    got = 0
    for number in range(1, count + 1):
        client.retr(number)
        got += 1
    client.quit()
    return time.monotonic() - start, time.process_time() - cpu, got


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", default="build-bench")
    p.add_argument("--mails", type=int, default=1000)
    p.add_argument("--size", type=int, default=100 * 1024)
    p.add_argument("--rounds", type=int, default=3)
    a = p.parse_args()

    with tempfile.TemporaryDirectory(prefix="pop3bench-") as work:
        ca_dir = make_test_ca(os.path.join(work, "ca"), "mail:mail.test,127.0.0.1")
        dovecot = PrivateDovecot(os.path.join(work, "dovecot"), os.path.join(ca_dir, "mail.crt"),
                                 os.path.join(ca_dir, "mail.key"))
        try:
            for number in range(a.mails):
                dovecot.put_mail(mail_of_size(number, a.size))
            ca = os.path.join(ca_dir, "ca.crt")
            clients = {
                "CPOP3Client (pop3_fetch_bench)": lambda port, tls: run_ours(a.build_dir, port, tls, ca),
                "fetchmail %s" % re.search(r"release (\S+)", subprocess.run(
                    ["fetchmail", "--version"], capture_output=True, text=True).stdout).group(1).split("+")[0]:
                    lambda port, tls: run_fetchmail(work, port, tls, ca),
                "Python poplib %d.%d" % sys.version_info[:2]: lambda port, tls: run_poplib(port, tls, ca),
            }
            # Dovecot moves new mail to cur and builds its index on the first
            # session; that one is not timed.
            run_poplib(dovecot.port, False, ca)
            times = {}
            for round_ in range(a.rounds):
                for tls in (False, True):
                    port = dovecot.tls_port if tls else dovecot.port
                    for name, run in clients.items():
                        elapsed, cpu, got = run(port, tls)
                        if got != a.mails or dovecot.mails_left() != a.mails:
                            raise SystemExit("%s retrieved %d of %d (mailbox now %d)"
                                             % (name, got, a.mails, dovecot.mails_left()))
                        times.setdefault((tls, name), []).append((elapsed, cpu))
            load = os.getloadavg()[0]
        finally:
            dovecot.stop()

    megabytes = a.mails * a.size / 1e6
    print("%d mails of %d bytes, %d rounds, load average %.1f at the end" % (a.mails, a.size, a.rounds, load))
    print("| connection | client | median s | mails/s | MB/s | client CPU s (median) | rounds (s) |")
    print("|---|---|---|---|---|---|---|")
    for (tls, name), runs in times.items():
        median = statistics.median(elapsed for elapsed, _ in runs)
        cpu = statistics.median(cpu for _, cpu in runs)
        print("| %s | %s | %.2f | %.0f | %.1f | %.2f | %s |"
              % ("implicit TLS" if tls else "plain", name, median, a.mails / median, megabytes / median, cpu,
                 ", ".join("%.2f" % elapsed for elapsed, _ in runs)))


if __name__ == "__main__":
    main()
