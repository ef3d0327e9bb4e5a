"""Reload of a running gateway: a fax user added with pellreg counts once
`pellgate --reload` (or SIGHUP) has run, without dropping a connection; a
hive that stops parsing leaves the running settings in use."""

import email.policy
import os
import shutil
import signal
import smtplib
import socket
import sys
import unittest
from email.mime.text import MIMEText

from pellharness import GATEWAY_KEY, IMPORT_KEY, Sandbox, free_port, wait_until

try:
    import dbfread
except ImportError:  # Debian's python3-dbfread, when another python3 runs us
    sys.path.append("/usr/lib/python3/dist-packages")
    import dbfread

ANNA = "anna@example.com"
CARL = "carl@example.com"


class ReloadTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp, _ = self.box.use_free_listener_ports()
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.box.set_registry(IMPORT_KEY, "Recipients", "multi", ANNA + ": :Deckblatt:anna:pw:0")
        self.journal = os.path.join(self.box.data, "FRITZ!", "Fax", "FritzFax.dbf")
        self.activity_log = os.path.join(self.box.data, "Marrowgate", "activity.log")
        faxsim = self.box.start("faxsim", "--msn", "0409999")
        faxsim.wait_for_stderr("ready")
        self.web = free_port()
        self.gateway = self.box.start("pellgate", "--web-port", self.web)
        self.box.wait_for_port(self.smtp, process=self.gateway)

    def send(self, sender, number, text):
        mail = MIMEText(text + "\r\n")
        mail["From"] = sender
        mail["To"] = "%s@fax.local" % number
        mail["Subject"] = "Reload"
        client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=30)
        try:
            client.sendmail(sender, ["%s@fax.local" % number], mail.as_bytes(policy=email.policy.SMTP))
            try:
                client.quit()
            except smtplib.SMTPResponseException:
                pass  # a closed connection at QUIT does not matter here
        finally:
            client.close()

    def numbers_faxed(self):
        if not os.path.exists(self.journal):
            return []
        return [r["RUFNUMMER"] for r in dbfread.DBF(self.journal, encoding="cp1252", load=True)]

    def activity(self):
        try:
            with open(self.activity_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def add_carl_and_reload(self, reload):
        self.box.set_registry(IMPORT_KEY, "Recipients", "multi",
                              ANNA + ": :Deckblatt:anna:pw:0", CARL + ": : :carl:pw:0")
        reload()
        wait_until(lambda: "read again; 2 fax users" in self.activity(), 60, "the reload line")

    def test_a_user_added_while_running_faxes_after_reload(self):
        for name, reload in [("--reload", lambda: self.assertEqual(
                                 0, self.box.run("pellgate", "--web-port", self.web, "--reload").returncode)),
                             ("SIGHUP", lambda: self.gateway.signal(signal.SIGHUP))]:
            with self.subTest(name):
                self.box.set_registry(IMPORT_KEY, "Recipients", "multi", ANNA + ": :Deckblatt:anna:pw:0")
                self.box.run("pellgate", "--web-port", self.web, "--reload")
                wait_until(lambda: self.activity().count("read again; 1 fax users") >= 1, 60, "back to one user")
                before = len(self.numbers_faxed())
                self.send(CARL, "0401000", "before")
                wait_until(lambda: ("Sender %s not allowed to fax" % CARL) in self.activity(), 60, "the refusal")
                # A session open across the reload keeps working.
                idle = socket.create_connection(("127.0.0.1", self.smtp), timeout=30)
                self.addCleanup(idle.close)
                idle.recv(512)
                self.activity_before = self.activity()
                self.add_carl_and_reload(reload)
                self.send(CARL, "0402000", "after")
                wait_until(lambda: "0402000" in self.numbers_faxed(), 60, "Carl's fax in the journal")
                self.assertNotIn("0401000", self.numbers_faxed()[before:])
                idle.sendall(b"NOOP\r\n")
                self.assertTrue(idle.recv(512).startswith(b"250"))
                self.assertTrue(self.gateway.running())
                with open(self.activity_log, "w"):
                    pass  # the next row counts its own lines

    def test_a_hive_that_stops_parsing_keeps_the_running_settings(self):
        hive = os.path.join(self.box.config, "pellgate", "hkcu.reg")
        with open(hive, "ab") as f:
            f.write(b'"Broken"=dword:zz\n')
        done = self.box.run("pellgate", "--web-port", self.web, "--reload")
        self.assertEqual(0, done.returncode, done.stderr)
        wait_until(lambda: "Settings not reloaded, the running ones stay in use: %s line" % hive in self.activity(),
                   30, "the refusal to reload")
        self.assertTrue(self.gateway.running())
        self.assertNotIn("read again", self.activity())
        with socket.create_connection(("127.0.0.1", self.smtp), timeout=30) as smtp:
            self.assertTrue(smtp.recv(512).startswith(b"220"))


if __name__ == "__main__":
    unittest.main()
