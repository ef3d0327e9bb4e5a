"""pellprint on the built-in queue, and on CUPS through a private cupsd.

The CUPS case starts its own scheduler (temporary configuration, a loopback
port, a printer whose device is a file) and is skipped when cupsd or the
CUPS client tools are not installed.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from pellharness import PrivateCupsd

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


@unittest.skipUnless(PrivateCupsd.available(), "cupsd or the CUPS client tools are not installed")
class CupsBackend(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = isolated_env(self.home)
        self.cupsd = PrivateCupsd(os.path.join(self.home, "cups"))
        self.addCleanup(self.cupsd.stop)
        self.env.update(self.cupsd.env)
        self.env["PELL_PRINT_BACKEND"] = "cups"
        self.cupsd.add_file_printer("FRITZfax")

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
        self.assertEqual("Microsoft Word - report.doc", self.cupsd.job_titles().get(int(job_id)))
        self.assertNotEqual(self.run_pellprint("submit", "Nope", document).returncode, 0)


if __name__ == "__main__":
    unittest.main()
