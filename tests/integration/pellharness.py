"""Shared harness for the end-to-end tests: real binaries, a throw-away HOME.

Every integration test starts the real programs (pellgate, faxsim, logscope,
...) inside a temporary HOME so that nothing of the developer's own settings is
read or written, talks to them over real loopback sockets and files, and waits
for what it expects with a deadline instead of sleeping.

Typical use::

    import unittest
    from pellharness import Sandbox, free_port

    class GatewayTest(unittest.TestCase):
        def setUp(self):
            self.box = Sandbox(self)          # temp HOME, removed at clean-up
            self.web = free_port()
            self.gw = self.box.start("pellgate", "--web-port", str(self.web))
            self.box.wait_for_port(self.web)

        def test_answers(self):
            status, body = self.box.web(self.web).get("/api/state")
            self.assertEqual(200, status)

What it gives:
- ``Sandbox(testcase)``: a temporary HOME with XDG_DATA_HOME, XDG_CONFIG_HOME,
  XDG_RUNTIME_DIR, XDG_CACHE_HOME and TMPDIR inside it (``box.env`` is the
  environment for child processes, ``box.home``/``box.data``/``box.config``/
  ``box.runtime`` the paths). Registered with ``addCleanup``: every process
  still running is stopped and, if the test failed, its stderr is printed.
- ``box.start(program, *args)``: starts ``$PELL_BUILD_DIR``-relative programs by
  short name (see ``PROGRAMS``) or any path; stdout/stderr go to files in the
  sandbox (``proc.stderr_text()``). ``box.run(program, *args)`` runs one to the
  end and returns a ``subprocess.CompletedProcess`` with text output.
- ``proc.terminate_and_wait(timeout)``: SIGTERM, then the exit code (kills and
  fails if the process outlives the timeout).
- ``box.set_registry(key, name, kind, *values)``: a registry value via pellreg;
  ``box.use_free_listener_ports()`` moves SMTP/POP3 off 20025/20110.
- ``free_port()``: a loopback TCP port nobody listens on right now.
- ``wait_until(condition, timeout, what)``: polls ``condition()`` until it is
  true (returns its value) or raises ``TimeoutError`` naming ``what``.
  ``box.wait_for_port``, ``box.wait_for_file``, ``proc.wait_for_stderr`` are
  built on it.
- ``box.web(port)``: a ``WebSession`` that uses the web interface the way a
  user's browser does: it opens the address ``pellgate --web-url`` prints
  once, keeps the cookie it is given and brings it along; ``get``, ``post``
  and ``command`` return ``(status, body_text)``.
- ``http_get(port, path)`` / ``http_post(port, path, body, headers)``: tiny
  loopback HTTP calls without the secret, returning ``(status, body_text)``
  (the web interface refuses them: for the tests of that).
- ``SmarthostPeer(log_path).start("--auth", "fax:secret")``: an aiosmtpd
  smarthost on a free port; ``messages()`` is what it accepted.
- ``make_test_ca(directory, "mail:mail.test,127.0.0.1")``: a certificate
  authority and server certificates it signed (openssl), for TLS peers whose
  certificates the programs check.
- ``PrivateDovecot(root, cert, key)``: a Dovecot pop3d of the test's own on
  free ports (``port`` plain with STLS, ``tls_port`` implicit TLS), user
  "fax"/"secret"; ``put_mail(text)``, ``mails_left()``, ``log()``.

Standard library only.
"""

import base64
import http.cookiejar
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

BUILD_DIR = os.environ.get("PELL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.environ.get("PELL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TESTDATA_DIR = os.environ.get("PELL_TESTDATA_DIR", os.path.join(SOURCE_DIR, "tests", "data"))

# Short names of the programs, relative to the build directory.
PROGRAMS = {
    "pellgate": "src/gateway/shell/pellgate",
    "faxsim": "src/faxsim/faxsim",
    "logscope": "src/viewer/logscope",
    "pellreg": "src/platform/registry/pellreg",
    "pellstore": "src/pellstore/pellstore",
    "pellsend": "src/mail/pellsend",
    "pellprint": "src/platform/print/pellprint",
    "pellmail": "src/mailclient/pellmail",
}

POLL_INTERVAL = 0.05

# The gateway's own settings key (listener ports, printer, web port ...).
GATEWAY_KEY = r"HKCU\Software\Harlund\Pellgate"
# The key of the import settings and the fax user list.
IMPORT_KEY = r"HKCU\Software\Harlund\VeredEvarod"


def program_path(program):
    """The path of a program given by short name (PROGRAMS) or as a path."""
    if program in PROGRAMS:
        return os.path.join(BUILD_DIR, PROGRAMS[program])
    return program


def wait_until(condition, timeout=30.0, what="condition"):
    """Polls condition() until it returns something true; returns that value.

    Raises TimeoutError naming `what` when the deadline passes first.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out after %.1fs waiting for %s" % (timeout, what))
        time.sleep(POLL_INTERVAL)  # wait-for loop: the condition above decides


def free_port():
    """A TCP port on 127.0.0.1 that is free at the moment of the call."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port, host="127.0.0.1"):
    """True when something accepts TCP connections on host:port."""
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def _http(method, port, path, body=None, headers=None, timeout=30.0):
    data = body.encode("utf-8") if isinstance(body, str) else body
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data,
                                     method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, response.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8", "replace")


def http_get(port, path, headers=None, timeout=30.0):
    """GET http://127.0.0.1:port/path; returns (status, body text)."""
    return _http("GET", port, path, headers=headers, timeout=timeout)


def http_post(port, path, body="", headers=None, timeout=30.0):
    """POST to http://127.0.0.1:port/path; returns (status, body text)."""
    return _http("POST", port, path, body=body, headers=headers, timeout=timeout)


class WebSession:
    """The web interface as a user's browser uses it: the address with the
    secret that `pellgate --web-url` prints is opened once; the gateway sets
    its cookie and sends the browser on to the clean address; every later
    request brings the cookie."""

    def __init__(self, box, port, timeout=30.0):
        self.port = port
        done = box.run("pellgate", "--web-port", port, "--web-url")
        if done.returncode != 0:
            raise AssertionError("pellgate --web-url failed: %s" % done.stderr)
        self.url = done.stdout.strip()
        self.cookies = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.cookies))
        with self.opener.open(self.url, timeout=timeout) as response:
            if response.status != 200 or "token=" in response.geturl():
                raise AssertionError("the hand-over of %s ended at %s (%d)"
                                     % (self.url, response.geturl(), response.status))

    def _request(self, method, path, body=None, headers=None, timeout=30.0):
        data = body.encode("utf-8") if isinstance(body, str) else body
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         method=method, headers=headers or {})
        try:
            with self.opener.open(request, timeout=timeout) as response:
                return response.status, response.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode("utf-8", "replace")

    def get(self, path, headers=None, timeout=30.0):
        return self._request("GET", path, headers=headers, timeout=timeout)

    def post(self, path, body="", headers=None, timeout=30.0):
        return self._request("POST", path, body=body, headers=headers, timeout=timeout)

    def command(self, name, timeout=30.0):
        """A command as the page sends it ("import-now", "delete-log", "quit")."""
        return self.post("/api/" + name, headers={"X-Pellgate-Action": "web"}, timeout=timeout)

    def state(self):
        """The parsed /api/state; fails the test on any other answer than 200."""
        status, body = self.get("/api/state")
        if status != 200:
            raise AssertionError("/api/state answered %d: %s" % (status, body))
        return json.loads(body)

    def cookie_header(self):
        """"name=value" of the cookie the gateway set, for clients of their own."""
        return "; ".join("%s=%s" % (c.name, c.value) for c in self.cookies)


class SmarthostPeer:
    """tests/mail/smtp_peer.py (aiosmtpd) on a loopback port: a smarthost that
    records every message it accepts as one JSON line."""

    SYSTEM_PYTHON = "/usr/bin/python3"  # the one with Debian's python3-aiosmtpd

    def __init__(self, log_path, port=None):
        self.log_path = log_path
        self.port = port or free_port()
        self.popen = None

    def start(self, *options):
        """Starts it with smtp_peer.py's options (--auth, --reject-rcpt ...)."""
        script = os.path.join(SOURCE_DIR, "tests", "mail", "smtp_peer.py")
        self.popen = subprocess.Popen([self.SYSTEM_PYTHON, script, "--port", str(self.port),
                                       "--log", self.log_path, *options],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: port_open(self.port), 15, "the smarthost on port %d" % self.port)
        return self

    def stop(self):
        if self.popen:
            self.popen.terminate()
            self.popen.wait(10)
            self.popen = None

    def messages(self):
        """What it accepted so far: dicts with mail_from, rcpt_tos, auth_user
        and data (the message bytes, decoded here from base64)."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            records = [json.loads(line) for line in f if line.strip()]
        for record in records:
            record["data"] = base64.b64decode(record["data"])
        return records


class Process:
    """One started program; output goes to files so it never blocks on a pipe."""

    def __init__(self, name, argv, env, cwd, log_dir):
        self.name = name
        self.argv = argv
        base = os.path.join(log_dir, "%s-%d" % (os.path.basename(name), id(self)))
        self.stdout_path = base + ".stdout"
        self.stderr_path = base + ".stderr"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(argv, env=env, cwd=cwd, stdout=out, stderr=err,
                                          stdin=subprocess.DEVNULL)

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def stdout_text(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr_text(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_stderr(self, text, timeout=30.0):
        """Waits until `text` appears in the program's stderr; fails early if it exits."""
        def seen():
            if text in self.stderr_text():
                return True
            if not self.running():
                raise AssertionError("%s exited (%s) before writing %r; stderr:\n%s"
                                     % (self.name, self.popen.returncode, text, self.stderr_text()))
            return False
        return wait_until(seen, timeout, "%r in stderr of %s" % (text, self.name))

    def signal(self, signum):
        if self.running():
            self.popen.send_signal(signum)

    def wait_exit(self, timeout=15.0):
        """The exit code; raises TimeoutError (after killing) if it does not end in time."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.popen.kill()
            self.popen.wait()
            raise TimeoutError("%s did not exit within %.1fs" % (self.name, timeout))

    def terminate_and_wait(self, timeout=15.0):
        """SIGTERM, then the exit code."""
        self.signal(signal.SIGTERM)
        return self.wait_exit(timeout)


class Sandbox:
    """A temporary HOME for one test, with every XDG directory inside it."""

    def __init__(self, testcase=None, keep=False):
        self.home = tempfile.mkdtemp(prefix="pelltest-")
        self.data = os.path.join(self.home, ".local", "share")
        self.config = os.path.join(self.home, ".config")
        self.cache = os.path.join(self.home, ".cache")
        self.runtime = os.path.join(self.home, "run")
        self.tmp = os.path.join(self.home, "tmp")
        self.logs = os.path.join(self.home, "logs")
        for d in (self.data, self.config, self.cache, self.runtime, self.tmp, self.logs):
            os.makedirs(d, mode=0o700, exist_ok=True)
        env = dict(os.environ)
        for name in ("PELL_COMMON_DATA_DIR", "PELL_PRINTERS_DIR", "PELL_TRACE_SOCKET", "PELL_WEB_PORT"):
            env.pop(name, None)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
            "LANG": "C.UTF-8",
        })
        env.pop("LC_ALL", None)
        env.pop("LC_MESSAGES", None)
        self.env = env
        self.processes = []
        self.keep = keep
        self._testcase = testcase
        if testcase is not None:
            testcase.addCleanup(self.close)

    def path(self, *parts):
        """A path inside the sandbox HOME."""
        return os.path.join(self.home, *parts)

    def start(self, program, *args, env=None, cwd=None):
        """Starts a program in the background; returns a Process."""
        argv = [program_path(program)] + [str(a) for a in args]
        child_env = dict(self.env)
        child_env.update(env or {})
        proc = Process(program, argv, child_env, cwd or self.home, self.logs)
        self.processes.append(proc)
        return proc

    def run(self, program, *args, env=None, timeout=30.0, input=None):
        """Runs a program to its end; returns CompletedProcess (text output)."""
        argv = [program_path(program)] + [str(a) for a in args]
        child_env = dict(self.env)
        child_env.update(env or {})
        return subprocess.run(argv, env=child_env, cwd=self.home, capture_output=True, text=True,
                              timeout=timeout, input=input)

    def set_registry(self, key, name, kind, *values):
        """Stores a value in the sandbox's registry with pellreg, e.g.
        set_registry(r"HKCU\Software\Harlund\Pellgate", "ProxySMTP", "dword", 20125)."""
        done = self.run("pellreg", "set", key, name, kind, *[str(v) for v in values])
        if done.returncode != 0:
            raise AssertionError("pellreg set %s %s failed: %s" % (key, name, done.stderr))

    def web(self, port):
        """A WebSession with the gateway's web interface on `port`."""
        return WebSession(self, port)

    def use_free_listener_ports(self):
        """Points the gateway's SMTP and POP3 listeners at free ports (so tests
        running side by side do not fight over 20025/20110); returns (smtp, pop3)."""
        smtp, pop3 = free_port(), free_port()
        self.set_registry(GATEWAY_KEY, "ProxySMTP", "dword", smtp)
        self.set_registry(GATEWAY_KEY, "ProxyPOP3", "dword", pop3)
        return smtp, pop3

    def wait_for_port(self, port, timeout=30.0, process=None):
        """Waits until 127.0.0.1:port accepts connections (fails early if `process` exits)."""
        def ready():
            if process is not None and not process.running():
                raise AssertionError("%s exited (%s) before listening on %d; stderr:\n%s"
                                     % (process.name, process.popen.returncode, port, process.stderr_text()))
            return port_open(port)
        return wait_until(ready, timeout, "port %d" % port)

    def wait_for_file(self, path, timeout=30.0, contains=None):
        """Waits until the file exists (and holds `contains`, if given)."""
        def present():
            if not os.path.exists(path):
                return False
            if contains is None:
                return True
            with open(path, "rb") as f:
                return contains.encode("utf-8") in f.read()
        return wait_until(present, timeout, "file %s" % path + (" with %r" % contains if contains else ""))

    def _failed(self):
        outcome = getattr(self._testcase, "_outcome", None)
        return outcome is not None and not getattr(outcome, "success", True)

    def close(self):
        """Stops what still runs; prints stderr of every process if the test failed."""
        for proc in self.processes:
            if proc.running():
                proc.signal(signal.SIGTERM)
                try:
                    proc.popen.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    proc.popen.kill()
                    proc.popen.wait()
        if self._testcase is not None and self._failed():
            for proc in self.processes:
                sys.stderr.write("---- stderr of %s (exit %s) ----\n%s\n"
                                 % (" ".join(proc.argv), proc.popen.returncode, proc.stderr_text()))
        if not self.keep:
            shutil.rmtree(self.home, ignore_errors=True)


class PrivateCupsd:
    """A cupsd of the test's own: configuration and spool below `root`, a free
    loopback port, never the system's scheduler. `add_file_printer` adds a
    raw queue whose device is a file. `env` points CUPS clients at it."""

    BINARY = shutil.which("cupsd") or "/usr/sbin/cupsd"

    @classmethod
    def available(cls):
        return os.path.exists(cls.BINARY) and shutil.which("lpadmin") and shutil.which("lpstat")

    def __init__(self, root):
        self.root = root
        self.port = free_port()
        self.output_dir = os.path.join(root, "out")
        for sub in ("spool", "cache", "state", "log", "tmp", "ppd", "out"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)
        # As root, cupsd runs its backends as "lp" and refuses User root, so
        # the way to the output must be open to that account.
        if os.getuid() == 0:
            path = root
            while path not in ("/", ""):
                os.chmod(path, os.stat(path).st_mode | 0o711)
                path = os.path.dirname(path)
            os.chmod(self.output_dir, 0o777)
        with open(os.path.join(root, "cupsd.conf"), "w") as f:
            # DirtyCleanInterval 0: job files are written at once, not within 30 s.
            f.write("Listen 127.0.0.1:%d\nLogLevel warn\nDefaultAuthType None\nDirtyCleanInterval 0\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n" % self.port)
        files = ("ServerRoot {r}\nRequestRoot {r}/spool\nCacheDir {r}/cache\nStateDir {r}/state\n"
                 "TempDir {r}/tmp\nErrorLog {r}/log/error_log\nAccessLog {r}/log/access_log\n"
                 "PageLog {r}/log/page_log\nFileDevice Yes\n").format(r=root)
        if os.getuid() != 0:
            files += "User %d\nGroup %d\n" % (os.getuid(), os.getgid())
        with open(os.path.join(root, "cups-files.conf"), "w") as f:
            f.write(files)
        self.env = {"CUPS_SERVER": "127.0.0.1:%d" % self.port}
        self.popen = subprocess.Popen(
            [self.BINARY, "-f", "-c", os.path.join(root, "cupsd.conf"), "-s", os.path.join(root, "cups-files.conf")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: self.popen.poll() is None and port_open(self.port) or self._exited(), 20,
                       "the private cupsd on port %d" % self.port)
        except Exception:
            self.stop()
            raise

    def _exited(self):
        if self.popen.poll() is not None:
            raise AssertionError("cupsd exited: " + self.error_log())
        return False

    def error_log(self):
        try:
            with open(os.path.join(self.root, "log", "error_log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def client(self, *argv):
        return subprocess.run(list(argv), env=dict(os.environ, **self.env), capture_output=True, text=True,
                              timeout=30)

    def add_file_printer(self, name):
        done = self.client("lpadmin", "-p", name, "-E", "-v", "file://" + os.path.join(self.output_dir, name),
                           "-m", "raw")
        if done.returncode != 0:
            raise AssertionError("lpadmin: " + done.stderr)

    def job_titles(self):
        """job-name of every job the scheduler has kept, by job id, read from
        its control files (IPP attributes: the name follows "job-name")."""
        titles = {}
        spool = os.path.join(self.root, "spool")
        for name in os.listdir(spool):
            if not (name.startswith("c") and name[1:].isdigit()):
                continue
            with open(os.path.join(spool, name), "rb") as f:
                data = f.read()
            at = data.find(b"job-name")
            if at < 0:
                continue
            at += len(b"job-name")
            length = int.from_bytes(data[at:at + 2], "big")
            titles[int(name[1:])] = data[at + 2:at + 2 + length].decode("utf-8", "replace")
        return titles

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(20)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()


def make_test_ca(directory, *leaves):
    """A private certificate authority in `directory` (ca.crt, ca.key) and a
    server certificate it signed per leaf "NAME:host[,host...]" (NAME.crt,
    NAME.key), made with openssl by tests/support/make_test_ca.sh."""
    script = os.path.join(SOURCE_DIR, "tests", "support", "make_test_ca.sh")
    subprocess.run(["sh", script, directory, *leaves], check=True)
    return directory


class PrivateDovecot:
    """A Dovecot pop3d of the test's own (tests/support/dovecot_peer.py):
    configuration, passwd-file user "fax"/"secret" and Maildir below `root`,
    free loopback ports for plain POP3 (with STLS when a certificate is given)
    and implicit TLS. Never the system's service."""

    SUPPORT = os.path.join(SOURCE_DIR, "tests", "support")

    @classmethod
    def available(cls):
        sys.path.insert(0, cls.SUPPORT)
        import dovecot_peer
        return dovecot_peer.available()

    def __init__(self, root, cert=None, key=None):
        sys.path.insert(0, self.SUPPORT)
        import dovecot_peer
        self._peer = dovecot_peer
        self.root = root
        self.port = free_port()
        self.tls_port = free_port() if cert else 0
        argv = [sys.executable, os.path.join(self.SUPPORT, "dovecot_peer.py"), "--root", root,
                "--port", str(self.port)]
        if cert:
            argv += ["--tls-port", str(self.tls_port), "--cert", cert, "--key", key]
        self.popen = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for port in filter(None, (self.port, self.tls_port)):
            wait_until(lambda: port_open(port) or self._exited(), 15, "dovecot on port %d" % port)
        if self._exited():
            raise AssertionError("dovecot did not start:\n" + self.log())

    def _exited(self):
        return self.popen.poll() is not None

    def put_mail(self, text):
        self._peer.put_mail(self.root, text)

    def mails_left(self):
        return self._peer.mails_left(self.root)

    def log(self):
        try:
            with open(os.path.join(self.root, "dovecot.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(20)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
