"""A fax through CUPS: the gateway with backend=cups prints to a private
cupsd; the job carries the document's name as its title, and the number the
fax program reads under that title in the hand-over key is the mail's."""

import email.policy
import os
import smtplib
import unittest
from email.mime.text import MIMEText

from pellharness import GATEWAY_KEY, IMPORT_KEY, PrivateCupsd, Sandbox, free_port, wait_until

ANNA = "anna@example.com"
HAND_OVER_KEY = r"HKCU\Software\VB and VBA Program Settings\FRITZ!FAX\PRINT"


@unittest.skipUnless(PrivateCupsd.available(), "cupsd or the CUPS client tools are not installed")
class FaxThroughCups(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.cupsd = PrivateCupsd(self.box.path("cups"))
        self.addCleanup(self.cupsd.stop)
        self.cupsd.add_file_printer("FRITZfax")
        self.smtp, _ = self.box.use_free_listener_ports()
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.box.set_registry(GATEWAY_KEY, "PrinterName", "sz", "FRITZfax")
        self.box.set_registry(IMPORT_KEY, "Recipients", "multi", ANNA + ": :Deckblatt:anna:pw:0")
        with open(os.path.join(self.box.config, "pellgate", "print.conf"), "w") as f:
            f.write("backend=cups\n")
        self.box.env.update(self.cupsd.env)

    def test_the_job_title_leads_to_the_number(self):
        done = self.box.run("pellgate", "--check-config")
        self.assertEqual((0, "configuration OK\n"), (done.returncode, done.stdout), done.stderr)
        gateway = self.box.start("pellgate", "--web-port", free_port())
        self.box.wait_for_port(self.smtp, process=gateway)

        mail = MIMEText("Bitte zurueckrufen.\r\n")
        mail["From"] = ANNA
        mail["To"] = "0401234@fax.local"
        mail["Subject"] = "Rueckruf"
        client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=30)
        try:
            client.sendmail(ANNA, ["0401234@fax.local"], mail.as_bytes(policy=email.policy.SMTP))
            try:
                client.quit()
            except smtplib.SMTPResponseException:
                pass  # the gateway answers QUIT with 250, which smtplib takes for an error
        finally:
            client.close()

        titles = wait_until(lambda: self.cupsd.job_titles(), 30, "a job in the private cupsd")
        self.assertEqual(1, len(titles), titles)
        title = list(titles.values())[0]
        self.assertTrue(title, titles)
        done = self.box.run("pellreg", "get", HAND_OVER_KEY, title)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertIn("0401234", done.stdout)

    def test_check_config_knows_the_cups_printers(self):
        self.box.set_registry(GATEWAY_KEY, "PrinterName", "sz", "FRITZfax2")
        done = self.box.run("pellgate", "--check-config")
        self.assertEqual(1, done.returncode, done.stdout)
        self.assertIn('PrinterName "FRITZfax2" is not a printer of the cups print system\n', done.stdout)


if __name__ == "__main__":
    unittest.main()
