"""pellprint on the built-in queue, and on CUPS through a private cupsd.

The CUPS case starts its own scheduler (temporary configuration, a loopback
port, a printer whose device is a file) and is skipped when cupsd or the
CUPS client tools are not installed.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from pellharness import port_open, wait_until

BUILD = os.environ.get("PELL_BUILD_DIR", "../../build")
PELLPRINT = os.path.join(BUILD, "src/platform/print/pellprint")


def isolated_env(home):
    env = dict(os.environ)
    for var, sub in (("HOME", ""), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp")):
        path = os.path.join(home, sub)
        os.makedirs(path, exist_ok=True)
        env[var] = path
    env.pop("PELL_PRINTERS_DIR", None)
    env.pop("PELL_PRINT_BACKEND", None)
    return env


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, deadline_seconds):
    """True once 127.0.0.1:port accepts connections within the deadline."""
    try:
        return bool(wait_until(lambda: port_open(port), deadline_seconds, "port %d" % port))
    except TimeoutError:
        return False


class BuiltinQueue(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.env = isolated_env(self.home)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def run_pellprint(self, *args):
        return subprocess.run([PELLPRINT, *args], env=self.env, capture_output=True, text=True, timeout=30)

    def test_add_default_submit_and_list_jobs(self):
        self.assertEqual(self.run_pellprint("add", "FRITZfax", "resolution=200").returncode, 0)
        self.assertEqual(self.run_pellprint("default", "FRITZfax").returncode, 0)
        listing = self.run_pellprint("list").stdout
        self.assertIn("* FRITZfax\tdriver=Pellgate PDF port=PELLQUEUE: resolution=200 paper=A4", listing)
        letter = os.path.join(self.home, "Brief an Müller.txt")
        with open(letter, "w") as f:
            f.write("Hallo\n")
        submitted = self.run_pellprint("submit", "FRITZfax", letter)
        self.assertEqual(submitted.returncode, 0, submitted.stderr)
        self.assertEqual(submitted.stdout, "submit: job 1\n")
        jobs = self.run_pellprint("jobs", "FRITZfax").stdout.strip().split("\t")
        self.assertEqual(jobs[0], "1")
        self.assertEqual(jobs[3:], ["text/plain", "Brief an Müller.txt", "Brief an Müller.txt"])
        ticket = os.path.join(self.env["XDG_DATA_HOME"], "pellgate/printers/FRITZfax/jobs/0000000001.ticket")
        self.assertTrue(os.path.exists(ticket))

    def test_errors_name_the_problem(self):
        cases = [
            (("submit", "Nope", "/etc/hostname"), 1, 'no printer named "Nope"'),
            (("default", "Nope"), 1, 'no printer named "Nope"'),
            (("add", "bad/name"), 1, "cannot be a directory name"),
            (("add", "P", "paper=A0"), 1, 'unknown paper "A0"'),
            (("jobs", "Nope"), 1, 'no printer named "Nope"'),
            (("frobnicate",), 2, "usage:"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                result = self.run_pellprint(*args)
                self.assertEqual(result.returncode, code)
                self.assertIn(text, result.stderr)


@unittest.skipUnless(shutil.which("cupsd") or os.path.exists("/usr/sbin/cupsd"),
                     "cupsd is not installed: CUPS backend not exercised")
@unittest.skipUnless(shutil.which("lpadmin") and shutil.which("lpstat"),
                     "CUPS client tools (lpadmin, lpstat) are not installed")
class CupsBackend(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.env = isolated_env(self.home)
        self.port = free_port()
        root = os.path.join(self.home, "cups")
        for sub in ("spool", "cache", "state", "log", "tmp", "ppd"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)
        self.output = os.path.join(self.home, "printed.out")
        with open(os.path.join(root, "cupsd.conf"), "w") as f:
            f.write(f"Listen 127.0.0.1:{self.port}\nLogLevel warn\nDefaultAuthType None\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
        with open(os.path.join(root, "cups-files.conf"), "w") as f:
            f.write(f"ServerRoot {root}\nRequestRoot {root}/spool\nCacheDir {root}/cache\n"
                    f"StateDir {root}/state\nTempDir {root}/tmp\nErrorLog {root}/log/error_log\n"
                    f"AccessLog {root}/log/access_log\nPageLog {root}/log/page_log\nFileDevice Yes\n"
                    f"User {os.getuid()}\nGroup {os.getgid()}\n")
        self.cupsd = subprocess.Popen(
            [shutil.which("cupsd") or "/usr/sbin/cupsd", "-f", "-c", os.path.join(root, "cupsd.conf"),
             "-s", os.path.join(root, "cups-files.conf")],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertTrue(wait_for_port(self.port, 20), "private cupsd did not start")
        self.env["CUPS_SERVER"] = f"127.0.0.1:{self.port}"
        self.env["PELL_PRINT_BACKEND"] = "cups"
        added = subprocess.run(["lpadmin", "-p", "FRITZfax", "-E", "-v", "file://" + self.output, "-m", "raw"],
                               env=self.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(added.returncode, 0, added.stderr)

    def tearDown(self):
        self.cupsd.terminate()
        self.cupsd.wait(timeout=20)
        shutil.rmtree(self.home, ignore_errors=True)

    def run_pellprint(self, *args):
        return subprocess.run([PELLPRINT, *args], env=self.env, capture_output=True, text=True, timeout=30)

    def test_printers_default_and_job_title(self):
        self.assertIn("FRITZfax", self.run_pellprint("list").stdout)
        self.assertEqual(self.run_pellprint("default", "FRITZfax").returncode, 0)
        self.assertEqual(self.run_pellprint("default").stdout.strip(), "FRITZfax")
        document = os.path.join(self.home, "report.txt")
        with open(document, "w") as f:
            f.write("fax body\n")
        result = self.run_pellprint("submit", "FRITZfax", document, "Microsoft Word - report.doc")
        self.assertEqual(result.returncode, 0, result.stderr)
        job_id = result.stdout.split("job ")[1].strip()
        jobs = subprocess.run(["lpstat", "-W", "all", "-l", "-o", "FRITZfax"], env=self.env,
                              capture_output=True, text=True, timeout=30).stdout
        completed = subprocess.run(["lpstat", "-W", "completed", "-o", "FRITZfax"], env=self.env,
                                   capture_output=True, text=True, timeout=30).stdout
        self.assertIn(f"FRITZfax-{job_id}", jobs + completed)
        self.assertNotEqual(self.run_pellprint("submit", "Nope", document).returncode, 0)


if __name__ == "__main__":
    unittest.main()
