#!/usr/bin/env python3
"""Messages per second of four SMTP receivers under one and the same
Postfix smtp-source load (4 KiB messages, the same sessions and counts),
measured in one run so that the ratios hold on a shared machine:

  pellgate        the gateway daemon, spooling each mail durably
  aiosmtpd        Python aiosmtpd with a handler that writes and fsyncs
  postfix         Postfix's own smtpd in a throw-away instance whose queue
                  lies in the same temporary directory (same disk)
  smtp-sink       Postfix's test server, which discards: the ceiling

Every smtp-source session connects from an address of its own
(127.0.1.1, 127.0.1.2, ... through many_loopback_sources.c, preloaded),
as many clients would: pellgate takes at most ten connections from one
address. Every receiver gets each load in turn (per session count, all receivers
back to back, then the next session count). A run counts only if
smtp-source ended without error and the receiver stored exactly the
messages sent: .eml files in pellgate's spool, files in aiosmtpd's
directory, "status=sent" lines of the discard transport in Postfix's log.
Needs root: Postfix's master and smtp-sink drop their privileges
themselves. The throw-away Postfix has its own configuration, queue and
data directories and listens on one loopback port only; it is stopped and
removed at the end. The system's Postfix is never started or touched.

  sudo bench/gateway/servers/smtp_receivers.py --build build-bench
  bench/gateway/servers/smtp_receivers.py --build build-bench --rounds 2 \
      --loads 1:300,10:2000,50:5000 --receivers pellgate,postfix
"""
import argparse
import glob
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

SENDER = "load@example.test"
RECIPIENT = "fax@gateway.test"
MESSAGE_BYTES = 4096
GATEWAY_KEY = r"HKCU\Software\Harlund\Pellgate"
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with Debian's python3-aiosmtpd
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "integration"))
from pellharness import free_port, port_open, wait_until  # noqa: E402  (the test harness's waits)


def wait_for_listener(port, process, what):
    def ready():
        if process is not None and process.poll() is not None:
            raise RuntimeError("%s exited (%s) before listening on %d" % (what, process.returncode, port))
        return port_open(port)
    wait_until(ready, 30, "%s on port %d" % (what, port))


def count_files(directory, pattern="*"):
    return len(glob.glob(os.path.join(directory, pattern)))


def clear_directory(directory):
    for name in os.listdir(directory):
        os.unlink(os.path.join(directory, name))


class Pellgate:
    """pellgate in a throw-away HOME. Its dispatcher takes mails out of the
    spool on each pass; the first pass comes about two seconds after the
    start, the next one FaxSpoolTime (an hour here) later. Measuring starts
    after the first, so no pass falls into a count."""
    name = "pellgate"

    def __init__(self, root, build):
        self.home = os.path.join(root, "pellgate")
        self.build = os.path.abspath(build)
        self.env = dict(os.environ, HOME=self.home, LANG="C.UTF-8")
        for var, sub in (("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config"),
                         ("XDG_CACHE_HOME", ".cache"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
            self.env[var] = os.path.join(self.home, sub)
            os.makedirs(self.env[var], mode=0o700, exist_ok=True)
        for var in ("PELL_COMMON_DATA_DIR", "PELL_PRINTERS_DIR", "PELL_TRACE_SOCKET", "PELL_WEB_PORT"):
            self.env.pop(var, None)
        self.spool = os.path.join(self.env["XDG_DATA_HOME"], "Harlund", "Velkor", "Spool", "Incomming")
        self.process = None

    def registry(self, name, value):
        subprocess.run([os.path.join(self.build, "src/platform/registry/pellreg"), "set", GATEWAY_KEY,
                        name, "dword", str(value)], env=self.env, check=True, capture_output=True)

    def start(self):
        self.port = free_port()
        self.registry("ProxySMTP", self.port)
        self.registry("ProxyPOP3", free_port())
        self.registry("FaxSpoolTime", 3600)
        # The first pass takes this mail out of the spool; the status line
        # that says so is too short-lived to be seen reliably.
        os.makedirs(self.spool, exist_ok=True)
        first_pass = os.path.join(self.spool, "fax_FFFF.eml")
        with open(first_pass, "wb") as f:
            f.write(b"From: nobody@bench.test\r\nSubject: first pass\r\n\r\n.\r\n")
        self.log = open(os.path.join(self.home, "pellgate.stderr"), "wb")
        self.web = free_port()
        self.process = subprocess.Popen(
            [os.path.join(self.build, "src/gateway/shell/pellgate"), "--web-port", str(self.web)],
            env=self.env, cwd=self.home, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        wait_for_listener(self.port, self.process, "pellgate")
        wait_until(lambda: not os.path.exists(first_pass), 30, "pellgate's first spool pass")

    def web_state(self):
        try:
            # The web interface wants the secret the gateway keeps for its owner.
            with open(os.path.join(self.env["XDG_CONFIG_HOME"], "pellgate", "web-secret")) as f:
                secret = f.read().strip()
            request = urllib.request.Request("http://127.0.0.1:%d/api/state" % self.web,
                                             headers={"Authorization": "Bearer " + secret})
            with urllib.request.urlopen(request, timeout=5) as response:
                return response.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def prepare(self):
        os.makedirs(self.spool, exist_ok=True)
        clear_directory(self.spool)

    def stored(self):
        return count_files(self.spool, "*.eml")

    def leftovers(self):
        """Files other than mails and the server's empty reserved names."""
        return len([n for n in os.listdir(self.spool) if not n.endswith(".eml")
                    and not (n.startswith("fax_") and n.endswith(".tmp")
                             and os.path.getsize(os.path.join(self.spool, n)) == 0)])

    def stop(self):
        if self.process:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(30)
            self.log.close()


class Aiosmtpd:
    name = "aiosmtpd"

    def __init__(self, root):
        self.spool = os.path.join(root, "aiosmtpd")
        self.directory = os.path.join(self.spool, "Incomming")
        self.process = None

    def start(self):
        self.process = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "aiosmtpd_fsync.py"),
                                         "--spool", self.spool], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        if not line.startswith("ready smtp="):
            raise RuntimeError("aiosmtpd_fsync.py did not start: %r" % line)
        self.port = int(line.split()[1].split("=")[1])
        wait_for_listener(self.port, self.process, "aiosmtpd")

    def prepare(self):
        clear_directory(self.directory)

    def stored(self):
        return count_files(self.directory, "fax_*.eml")

    def leftovers(self):
        return len(os.listdir(self.directory)) - self.stored()

    def stop(self):
        if self.process:
            self.process.stdin.close()
            self.process.wait(30)


class ThrowAwayPostfix:
    """A Postfix instance of its own: configuration, queue, data directory
    and log inside `root`; one smtpd on a loopback port; every mail queued
    (cleanup fsyncs the queue file before smtpd answers 250) and then
    delivered to the discard transport."""
    name = "postfix"

    MASTER_CF = """\
127.0.0.1:{port} inet n - n - - smtpd
cleanup   unix  n - n - 0 cleanup
qmgr      unix  n - n 300 1 qmgr
rewrite   unix  - - n - - trivial-rewrite
bounce    unix  - - n - 0 bounce
defer     unix  - - n - 0 bounce
trace     unix  - - n - 0 bounce
verify    unix  - - n - 1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n - - proxymap
anvil     unix  - - n - 1 anvil
scache    unix  - - n - 1 scache
discard   unix  - - n - - discard
error     unix  - - n - - error
retry     unix  - - n - - error
showq     unix  n - n - - showq
postlog   unix-dgram n - n - 1 postlogd
"""

    MAIN_CF = """\
compatibility_level = 3.6
config_directory = {root}/conf
queue_directory = {root}/queue
data_directory = {root}/data
maillog_file = {root}/maillog
maillog_file_prefixes = {root}
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = receiver.bench.test
mydestination =
local_recipient_maps =
alias_maps =
alias_database =
relay_domains =
mynetworks = 127.0.0.0/8
default_transport = discard:
local_transport = discard:
relay_transport = discard:
virtual_transport = discard:
smtputf8_enable = no
biff = no
"""

    def __init__(self, root):
        self.root = os.path.join(root, "postfix")
        self.conf = os.path.join(self.root, "conf")
        self.maillog = os.path.join(self.root, "maillog")
        self.started = False

    def postfix(self, command):
        return subprocess.run(["postfix", "-c", self.conf, command], capture_output=True, text=True)

    def master_pid(self):
        try:
            with open(os.path.join(self.root, "queue", "pid", "master.pid")) as f:
                pid = int(f.read().split()[0])
            os.kill(pid, 0)
            return pid
        except (OSError, ValueError, IndexError):
            return None

    def start(self):
        if os.path.realpath(self.conf) == "/etc/postfix":
            raise RuntimeError("refusing to run the system's Postfix configuration")
        self.port = free_port()
        os.makedirs(self.conf)
        os.makedirs(os.path.join(self.root, "queue"))
        for directory in (os.path.dirname(self.root), self.root, self.conf, os.path.join(self.root, "queue")):
            os.chmod(directory, 0o755)  # Postfix's daemons, running as mail_owner, enter the queue
        with open(os.path.join(self.conf, "main.cf"), "w") as f:
            f.write(self.MAIN_CF.format(root=self.root))
        with open(os.path.join(self.conf, "master.cf"), "w") as f:
            f.write(self.MASTER_CF.format(port=self.port))
        done = self.postfix("start")
        self.started = True
        if done.returncode != 0:
            raise RuntimeError("postfix start failed (%d): %s%s" % (done.returncode, done.stderr, self.log_tail()))
        wait_until(lambda: port_open(self.port) or (self.master_pid() is None and self.fail_start()),
                   30, "Postfix smtpd on port %d" % self.port)

    def fail_start(self):
        raise RuntimeError("the Postfix master ended before listening:\n" + self.log_tail())

    def log_tail(self):
        try:
            with open(self.maillog, errors="replace") as f:
                return "".join(f.readlines()[-10:])
        except OSError:
            return ""

    def prepare(self):
        self.base = self.delivered()

    def delivered(self):
        try:
            with open(self.maillog, errors="replace") as f:
                return sum(1 for line in f if "postfix/discard[" in line and "status=sent" in line)
        except OSError:
            return 0

    def stored(self):
        return self.delivered() - self.base

    def leftovers(self):
        return 0

    def stop(self):
        if not self.started:
            return
        pid = self.master_pid()
        self.postfix("stop")
        if pid:
            wait_until(lambda: self.master_pid() is None, 30, "the Postfix master to stop")


class SmtpSink:
    """smtp-sink accepts and discards; smtp-source's exit status is the check."""
    name = "smtp-sink"

    def __init__(self):
        self.process = None

    def start(self):
        self.port = free_port()
        self.process = subprocess.Popen(["smtp-sink", "-u", "nobody", "127.0.0.1:%d" % self.port, "500"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        wait_for_listener(self.port, self.process, "smtp-sink")

    def prepare(self):
        pass

    def stored(self):
        return None

    def leftovers(self):
        return 0

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(30)


def smtp_source(port, sessions, messages):
    return ["smtp-source", "-d", "-s", str(sessions), "-m", str(messages), "-l", str(MESSAGE_BYTES),
            "-f", SENDER, "-t", RECIPIENT, "127.0.0.1:%d" % port]


def build_source_shim(root):
    """The LD_PRELOAD library that gives each smtp-source session its own
    loopback address: pellgate takes at most ten connections from one."""
    library = os.path.join(root, "many_loopback_sources.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", library,
                    os.path.join(HERE, "many_loopback_sources.c"), "-ldl"], check=True)
    return dict(os.environ, LD_PRELOAD=library)


def measure(receiver, sessions, messages, env=None):
    """One load against one receiver: msg/s, after checking every message arrived."""
    receiver.prepare()
    start = time.monotonic()
    done = subprocess.run(smtp_source(receiver.port, sessions, messages), capture_output=True, text=True,
                          env=env)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError("smtp-source against %s failed (%d): %s" % (receiver.name, done.returncode,
                                                                     done.stderr.strip()[-500:]))
    if receiver.stored() is not None:
        # Postfix logs the discard delivery a moment after the 250.
        try:
            wait_until(lambda: receiver.stored() >= messages, 60, "%d messages at %s" % (messages, receiver.name))
        except TimeoutError:
            pass  # reported below with the count that did arrive
        if receiver.stored() != messages or receiver.leftovers():
            raise RuntimeError("%s stored %d of %d messages (%d other files)"
                               % (receiver.name, receiver.stored(), messages, receiver.leftovers()))
    return messages / elapsed


def parse_loads(text):
    loads = []
    for item in text.split(","):
        sessions, messages = item.split(":")
        loads.append((int(sessions), int(messages)))
    return loads


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build-bench", help="build directory holding pellgate and pellreg")
    parser.add_argument("--loads", default="1:300,10:2000,50:5000",
                        help="SESSIONS:MESSAGES,... (smtp-source -s and -m)")
    parser.add_argument("--receivers", default="pellgate,aiosmtpd,postfix,smtp-sink")
    parser.add_argument("--rounds", type=int, default=3, help="repeat every load; medians are reported")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the throw-away Postfix and smtp-sink drop privileges themselves")
    for tool in ("smtp-source", "smtp-sink", "postfix"):
        if not shutil.which(tool):
            sys.exit("%s is missing (Debian package postfix)" % tool)
    loads = parse_loads(args.loads)
    wanted = args.receivers.split(",")

    root = tempfile.mkdtemp(prefix="smtp-receivers-")
    makers = {"pellgate": lambda: Pellgate(root, args.build), "aiosmtpd": lambda: Aiosmtpd(root),
              "postfix": lambda: ThrowAwayPostfix(root), "smtp-sink": SmtpSink}
    receivers = []
    rates = {}
    try:
        source_env = build_source_shim(root)
        for name in wanted:
            receiver = makers[name]()
            receivers.append(receiver)
            receiver.start()
        print("receivers in %s (filesystem of %s), load average %.2f %.2f %.2f"
              % (root, subprocess.run(["df", "--output=source", root], capture_output=True,
                                      text=True).stdout.split()[-1], *os.getloadavg()), flush=True)
        for round_ in range(args.rounds):
            for sessions, messages in loads:
                for receiver in receivers:
                    rate = measure(receiver, sessions, messages, source_env)
                    rates.setdefault((sessions, receiver.name), []).append(rate)
                    print("round %d: %-9s -s %-3d -m %-5d %7.0f msg/s  (load average %.2f)"
                          % (round_ + 1, receiver.name, sessions, messages, rate, os.getloadavg()[0]), flush=True)
    finally:
        for receiver in reversed(receivers):
            try:
                receiver.stop()
            except Exception as e:  # keep stopping the others
                print("stopping %s: %s" % (receiver.name, e), file=sys.stderr)
        shutil.rmtree(root, ignore_errors=True)

    names = [r.name for r in receivers]
    others = [n for n in names if n != "pellgate"]
    print("\nmedian msg/s of %d round(s); ratios are the median of the per-round ratios "
          "(one round runs the receivers back to back); load average at the end %.2f %.2f %.2f"
          % (args.rounds, *os.getloadavg()))
    header = ["smtp-source", "messages"] + names + (["pellgate / " + n for n in others] if "pellgate" in names else [])
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for sessions, messages in loads:
        row = ["`-d -s %d`" % sessions, str(messages)]
        row += ["%.0f" % statistics.median(rates[(sessions, n)]) for n in names]
        if "pellgate" in names:
            for n in others:
                ratios = [p / o for p, o in zip(rates[(sessions, "pellgate")], rates[(sessions, n)])]
                row.append("%.2fx (%.2f-%.2f)" % (statistics.median(ratios), min(ratios), max(ratios)))
        print("| " + " | ".join(row) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
