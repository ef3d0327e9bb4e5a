"""`pellgate --settings` and `pellgate --users` from a shell, no web page
involved: with no gateway running they edit the stored settings; with one
running they go through it, so its record takes the change at once. Both
give the settings pages' checks and messages, never show a password, and
a fax user added this way has the mail faxed."""

import email.policy
import os
import smtplib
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


class SettingsCommandLineTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp, _ = self.box.use_free_listener_ports()
        self.web = free_port()

    def pellgate(self, *args, input=None, lang="C.UTF-8"):
        return self.box.run("pellgate", "--web-port", self.web, *args, input=input, env={"LANG": lang})

    def check_edits(self, where):
        """The same commands and answers whether or not a gateway runs."""
        cases = [
            # (words, exit status, stdout holds, stderr holds)
            (["--settings", "set", "FaxSpoolTime", "7"], 0, "FaxSpoolTime set", ""),
            (["--settings", "get", "faxspooltime"], 0, "7\n", ""),
            (["--settings", "set", "ProxyPOP3", "99999"], 1, "", "ProxyPOP3: 99999 is not a TCP port (1 to 65535)."),
            (["--settings", "set", "NoSuchThing", "1"], 1, "", "There is no setting NoSuchThing."),
            (["--settings", "get", "NoSuchThing"], 1, "", "There is no setting NoSuchThing."),
            (["--settings", "set", "Extensions", ".doc:Microsoft Word - %s", "pdf:"], 0, "Extensions set", ""),
            (["--settings", "get", "Extensions"], 0, ".doc:Microsoft Word - %s\n.pdf:\n", ""),
            (["--users", "add", ANNA, "--alias", "anna", "--msn", "555", "--password-stdin"], 0,
             "fax user %s added" % ANNA, ""),
            (["--users", "add", CARL, "--alias", "carl"], 1, "", "password: A user with an alias needs a password."),
            (["--users", "add", "no address", "--alias", "x"], 1, "", "email: "),
            (["--users", "change", "anna", "--msn", "556", "--external", "yes"], 0, "changed", ""),
            (["--users", "change", "nobody@example.com", "--msn", "1"], 1, "",
             "there is no fax user with the alias or e-mail address nobody@example.com"),
        ]
        for words, status, out, err in cases:
            with self.subTest(where=where, words=" ".join(words)):
                done = self.pellgate(*words, input="Geheim-Kennwort-5\n")
                self.assertEqual(status, done.returncode, done.stdout + done.stderr)
                self.assertIn(out, done.stdout)
                self.assertIn(err, done.stderr)
        listed = self.pellgate("--users", "list").stdout
        self.assertIn("%s msn=556 frontpage= alias=anna password=set external=yes" % ANNA, listed)
        self.assertNotIn("Geheim-Kennwort-5", listed + self.pellgate("--settings", "show").stdout)
        # The page's German text when the shell speaks German.
        german = self.pellgate("--settings", "set", "ProxyPOP3", "0", lang="de_DE.UTF-8")
        self.assertIn("ProxyPOP3: 0 ist kein TCP-Port (1 bis 65535).", german.stderr)

    def test_edits_without_a_running_gateway_are_stored(self):
        self.check_edits("stored")
        # The list is kept enciphered, the password with it.
        stored = self.box.run("pellreg", "get", IMPORT_KEY, "Recipients")
        self.assertNotIn("Geheim-Kennwort-5", stored.stdout)
        self.assertEqual(0, self.pellgate("--users", "remove", "anna").returncode)
        self.assertNotIn(ANNA, self.pellgate("--users", "list").stdout)

    def test_edits_go_through_the_running_gateway(self):
        gateway = self.box.start("pellgate", "--web-port", self.web)
        self.box.wait_for_port(self.smtp, process=gateway)
        self.check_edits("running")
        self.assertTrue(gateway.running())
        self.assertEqual(0, gateway.terminate_and_wait())
        # What the running gateway took, it saved: the stored settings say so too.
        self.assertEqual("7\n", self.pellgate("--settings", "get", "FaxSpoolTime").stdout)
        self.assertIn(ANNA, self.pellgate("--users", "list").stdout)

    def test_a_user_added_on_the_command_line_has_the_mail_faxed(self):
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.box.set_registry(IMPORT_KEY, "Recipients", "multi", ANNA + ": :Deckblatt:anna:pw:0")
        journal = os.path.join(self.box.data, "FRITZ!", "Fax", "FritzFax.dbf")
        faxsim = self.box.start("faxsim", "--msn", "0409999")
        faxsim.wait_for_stderr("ready")
        gateway = self.box.start("pellgate", "--web-port", self.web)
        self.box.wait_for_port(self.smtp, process=gateway)

        done = self.pellgate("--users", "add", CARL, "--alias", "carl", "--password-stdin", input="carl-pw\n")
        self.assertEqual(0, done.returncode, done.stderr)
        mail = MIMEText("Bitte faxen\r\n")
        mail["From"] = CARL
        mail["To"] = "0403000@fax.local"
        mail["Subject"] = "Vom neuen Faxbenutzer"
        with smtplib.SMTP("127.0.0.1", self.smtp, timeout=30) as client:
            client.sendmail(CARL, ["0403000@fax.local"], mail.as_bytes(policy=email.policy.SMTP))

        def faxed():
            if not os.path.exists(journal):
                return False
            return "0403000" in [r["RUFNUMMER"] for r in dbfread.DBF(journal, encoding="cp1252", load=True)]
        wait_until(faxed, 90, "Carl's fax in the fax program's journal")
        with open(os.path.join(self.box.data, "Marrowgate", "activity.log"), encoding="utf-8") as f:
            self.assertNotIn("Sender %s not allowed to fax" % CARL, f.read())


if __name__ == "__main__":
    unittest.main()
