"""kill -9 of the real gateway while 50 SMTP sessions deliver mail: every
mail that got its 250 is still in the inbound spool or was already printed
to the fax queue, and every spool file is a whole mail that was sent; so
too after a restart that finds the renames to .eml lost."""

import glob
import os
import shutil
import signal
import smtplib
import subprocess
import threading
import time
import unittest

from pellharness import GATEWAY_KEY, Sandbox, free_port, wait_until

USERS_KEY = r"HKCU\Software\Harlund\VeredEvarod"
ANNA = "anna@example.com"
SESSIONS = 50
MAILS_PER_SESSION = 40  # more than arrive before the kill


def message(token):
    return ("From: %s\r\nTo: 0401234@fax.local\r\nSubject: load\r\n\r\n"
            "Mail %s of the crash test.\r\n" % (ANNA, token)).encode()


@unittest.skipUnless(shutil.which("pdftotext"), "poppler-utils not installed")
class SmtpCrashTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp, _ = self.box.use_free_listener_ports()
        # A pass every three seconds, so some mails are printed before the kill.
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.box.set_registry(USERS_KEY, "Recipients", "multi", ANNA + ": : :anna:pw:0")
        # The fax printer without the fax program: printed jobs stay in its queue.
        added = self.box.run("pellprint", "add", "FRITZfax")
        self.assertEqual(0, added.returncode, added.stderr)
        self.gateway = self.box.start("pellgate", "--web-port", free_port())
        self.box.wait_for_port(self.smtp, process=self.gateway)
        self.lock = threading.Lock()
        self.acknowledged = []
        self.sent = set()
        self.stop = threading.Event()

    def session(self, number, mails=MAILS_PER_SESSION):
        try:
            # One loopback address per session, as from many clients: the
            # gateway takes only ten connections from one address.
            source = ("127.0.%d.%d" % (1 + number // 250, 1 + number % 250), 0)
            client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=60, source_address=source)
            for n in range(mails):
                if self.stop.is_set():
                    break
                token = "T%02d-%03d" % (number, n)
                text = message(token)
                with self.lock:
                    self.sent.add(text)
                client.sendmail(ANNA, ["0401234@fax.local"], text)
                with self.lock:
                    self.acknowledged.append(token)
        except (OSError, smtplib.SMTPException):
            pass  # the gateway is gone

    def printed_documents(self):
        return glob.glob(os.path.join(self.box.data, "pellgate", "printers", "FRITZfax", "jobs", "*.document"))

    def test_no_acknowledged_mail_is_lost(self):
        # Mails first that the dispatcher's pass is printing when the load comes.
        self.session(SESSIONS, 30)
        wait_until(self.printed_documents, 60, "the first printed job")
        threads = [threading.Thread(target=self.session, args=(i,)) for i in range(SESSIONS)]
        for t in threads:
            t.start()
        wait_until(lambda: len(self.acknowledged) >= 330, 120, "300 mails acknowledged under load")
        self.gateway.signal(signal.SIGKILL)
        self.gateway.wait_exit()
        self.stop.set()
        for t in threads:
            t.join(60)
        with self.lock:
            acknowledged = list(self.acknowledged)
            sent = set(self.sent)

        self.assert_kept(acknowledged, sent)

        # A power loss may also lose the renames to .eml, which are not
        # synced: the sealed reserved names stay, and the next start puts
        # them back. One whose text was torn (never acknowledged) goes.
        renamed = sorted(glob.glob(os.path.join(self.spool, "*.eml")))[:20]
        for path in renamed:
            os.rename(path, path[:-4] + ".tmp")
        torn = renamed[0][:-4] + ".tmp"
        torn_text = self.text_of(torn)
        acknowledged = [token for token in acknowledged if "Mail %s of" % token not in torn_text]
        with open(torn, "r+b") as f:
            f.truncate(10)
        self.gateway = self.box.start("pellgate", "--web-port", free_port())
        self.box.wait_for_port(self.smtp, process=self.gateway)
        self.assertEqual([], glob.glob(os.path.join(self.spool, "*.tmp")))
        self.assert_kept(acknowledged, sent)

    @property
    def spool(self):
        return os.path.join(self.box.data, "Harlund", "Velkor", "Spool", "Incomming")

    @staticmethod
    def text_of(path):
        with open(path, "rb") as f:
            return f.read().decode()

    def assert_kept(self, acknowledged, sent):
        """Every acknowledged mail is in the spool or printed; every spool file is a whole mail."""
        spooled = []
        for path in glob.glob(os.path.join(self.spool, "*.eml")):
            text = self.text_of(path)
            self.assertIn(text.encode(), sent, "%s is not a whole mail that was sent" % path)
            spooled.append(text)
        # Listed after the spool: a mail leaves the spool only once printed.
        printed = [subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True).stdout
                   for path in self.printed_documents()]
        kept = "\n".join(spooled + printed)
        missing = [token for token in acknowledged if "Mail %s of" % token not in kept]
        self.assertEqual([], missing, "acknowledged but neither in the spool nor printed "
                         "(%d acknowledged, %d in the spool, %d printed)"
                         % (len(acknowledged), len(spooled), len(printed)))
        self.assertTrue(printed, "the kill came before any mail was printed")


if __name__ == "__main__":
    unittest.main()
