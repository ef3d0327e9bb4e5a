"""kill -9 of the real gateway while its dispatcher works through a full
spool in batches: after each kill every spooled mail is still in the spool
or is exactly one whole print job, and after a last run every mail is
exactly one job: none lost, none faxed twice."""

import glob
import os
import shutil
import signal
import subprocess
import unittest

from pellharness import GATEWAY_KEY, Sandbox, free_port, wait_until

USERS_KEY = r"HKCU\Software\Harlund\VeredEvarod"
ANNA = "anna@example.com"
MAILS = 300
KILLS = 3


@unittest.skipUnless(shutil.which("pdftotext"), "poppler-utils not installed")
class DispatchKillTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.box.use_free_listener_ports()
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.box.set_registry(USERS_KEY, "Recipients", "multi", ANNA + ": : :anna:pw:0")
        # The fax printer without the fax program: every job stays in its queue.
        added = self.box.run("pellprint", "add", "FRITZfax")
        self.assertEqual(0, added.returncode, added.stderr)
        self.spool = os.path.join(self.box.data, "Harlund", "Velkor", "Spool", "Incomming")
        self.jobs = os.path.join(self.box.data, "pellgate", "printers", "FRITZfax", "jobs")
        os.makedirs(self.spool)
        self.tokens = ["K%03d" % n for n in range(MAILS)]
        for n, token in enumerate(self.tokens):
            with open(os.path.join(self.spool, "fax_%04X.eml" % n), "w", newline="") as f:
                f.write("From: %s\r\nTo: 0401234@fax.local\r\nSubject: batch\r\n\r\nMail %s of the batch.\r\n"
                        % (ANNA, token))
        self.text_of_job = {}

    def tickets(self):
        return glob.glob(os.path.join(self.jobs, "*.ticket"))

    def spooled_tokens(self):
        found = []
        for path in glob.glob(os.path.join(self.spool, "*.eml")):
            with open(path) as f:
                text = f.read()
            found += [t for t in self.tokens if "Mail %s of" % t in text]
        return found

    def job_tokens(self):
        """The token of every visible job, read from its whole document."""
        found = []
        for ticket in self.tickets():
            document = ticket[:-len(".ticket")] + ".document"
            if ticket not in self.text_of_job:
                self.assertTrue(os.path.exists(document), "%s is visible without its document" % ticket)
                self.text_of_job[ticket] = subprocess.run(["pdftotext", document, "-"], capture_output=True,
                                                          text=True, check=True).stdout
            found += [t for t in self.tokens if "Mail %s of" % t in self.text_of_job[ticket]]
        return found

    def assert_each_mail_once(self, jobs, spooled):
        doubled = sorted({t for t in jobs if jobs.count(t) > 1})
        self.assertEqual([], doubled, "mails with more than one job")
        lost = sorted(set(self.tokens) - set(jobs) - set(spooled))
        self.assertEqual([], lost, "mails neither in the spool nor a job")

    def test_a_killed_batch_loses_no_mail_and_doubles_none(self):
        for kill in range(KILLS):
            before = len(self.tickets())
            gateway = self.box.start("pellgate", "--web-port", free_port())
            # Killed once a batch's jobs appeared, while mails still wait:
            # the dispatcher is in the middle of its pass.
            wait_until(lambda: len(self.tickets()) > before or not gateway.running(), 120,
                       "jobs of run %d" % (kill + 1))
            gateway.signal(signal.SIGKILL)
            gateway.wait_exit()
            spooled = self.spooled_tokens()
            self.assertTrue(spooled, "run %d finished the spool before the kill" % (kill + 1))
            self.assert_each_mail_once(self.job_tokens(), spooled)

        gateway = self.box.start("pellgate", "--web-port", free_port())
        wait_until(lambda: not glob.glob(os.path.join(self.spool, "*.eml")), 120, "the spool worked through")
        gateway.terminate_and_wait()
        jobs = self.job_tokens()
        self.assert_each_mail_once(jobs, [])
        self.assertEqual(sorted(self.tokens), sorted(jobs))
        failed = os.path.join(self.box.data, "Harlund", "Velkor", "Spool", "Failed")
        self.assertEqual([], os.listdir(failed) if os.path.isdir(failed) else [])


if __name__ == "__main__":
    unittest.main()
