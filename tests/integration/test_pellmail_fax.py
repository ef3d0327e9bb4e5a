"""From the mail client's command line to the fax journal: pellmail sends
through the transport plug-in to the real pellgate, which prints to faxsim.
A fresh HOME on the embedded defaults (only the listener ports are moved so
tests can run side by side)."""

import os
import shutil
import subprocess
import sys
import unittest

from pellharness import GATEWAY_KEY, Sandbox, free_port, wait_until

try:
    import dbfread
except ImportError:  # Debian's python3-dbfread, when another python3 runs us
    sys.path.append("/usr/lib/python3/dist-packages")
    import dbfread

ACCEPT_DEFAULTS = "\n\n\n\n\n\no\n"

RTF = (r"{\rtf1\ansi\deff0{\fonttbl{\f0 Helvetica;}}"
       r"\f0\fs24 Sehr geehrte Damen und Herren,\par anbei unser {\b Angebot} Nummer 4711.\par}")

# A one-page PDF with the text "Preisliste 2026".
PDF = b"""%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R
/Resources << /Font << /F1 5 0 R >> >> >> endobj
4 0 obj << /Length 47 >> stream
BT /F1 24 Tf 72 700 Td (Preisliste 2026) Tj ET
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
trailer << /Root 1 0 R >>
%%EOF
"""


def pdf_text(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True).stdout


@unittest.skipUnless(shutil.which("pdftotext"), "poppler-utils not installed")
class MailClientToFaxTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp, _ = self.box.use_free_listener_ports()
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.journal = os.path.join(self.box.data, "FRITZ!", "Fax", "FritzFax.dbf")
        self.faxsim = self.box.start("faxsim", "--msn", "0409999")
        self.faxsim.wait_for_stderr("ready")
        self.gateway = self.box.start("pellgate", "--web-port", free_port())
        self.box.wait_for_port(self.smtp, process=self.gateway)
        self.pellmail("profile", "create", "Anna")
        self.pellmail("register")
        self.pellmail("service", "add", input=ACCEPT_DEFAULTS)
        self.pellmail("service", "configure", "--port", str(self.smtp))
        self.rtf = self.box.path("angebot.rtf")
        with open(self.rtf, "w") as f:
            f.write(RTF)
        self.pdf = self.box.path("preise.pdf")
        with open(self.pdf, "wb") as f:
            f.write(PDF)

    def pellmail(self, *args, input="", ok=True):
        done = self.box.run("pellmail", *args, input=input, timeout=60)
        if ok and done.returncode != 0:
            self.fail("pellmail %s: %d\n%s%s" % (" ".join(args), done.returncode, done.stdout, done.stderr))
        return done

    def journal_records(self):
        if not os.path.exists(self.journal):
            return []
        return [dict(r) for r in dbfread.DBF(self.journal, encoding="cp1252", load=True)]

    def send(self, ok=True):
        return self.pellmail("send", "--to", "FAX:0401111", "--to", "FAX:0402222", "--subject", "Angebot",
                             "--rtf-file", self.rtf, "--attach", self.pdf, ok=ok)

    def test_rtf_body_and_pdf_to_two_fax_recipients(self):
        done = self.send()
        self.assertIn("sent to FAX:0401111 by VELKOR Transport", done.stdout)
        self.assertIn("sent to FAX:0402222 by VELKOR Transport", done.stdout)
        self.assertIn("moved to Sent Items", done.stdout)
        self.assertIn("IPM.Note\tAngebot", self.pellmail("list", "sent").stdout)
        self.assertEqual("", self.pellmail("list", "outbox").stdout)
        status = self.pellmail("status").stdout
        self.assertIn("VELKOR Transport\tonline", status)

        # One mail per number; for each, the body and the PDF from the
        # attached message are two print jobs.
        def faxed():
            done = [r for r in self.journal_records() if r["STATUS"] in ("2", "9")]
            return done if len(done) >= 4 else None
        try:
            records = wait_until(faxed, 60, "the body and the PDF in the journal")
        except TimeoutError:
            with open(os.path.join(self.box.data, "Marrowgate", "activity.log"), errors="replace") as f:
                self.fail("journal %s\nactivity:\n%s" % (self.journal_records(), f.read()))
        # One mail per number, each job dialled with its own mail's number.
        self.assertEqual(["0401111", "0401111", "0402222", "0402222"], sorted(r["RUFNUMMER"] for r in records))
        text = "".join(pdf_text(r["DATEI"]) for r in records)
        self.assertIn("Angebot Nummer 4711", text)
        self.assertIn("Preisliste 2026", text)

    def test_a_gateway_that_is_down_or_refuses_the_user_finds_why_in_the_inbox(self):
        # A gateway that is down, and one that refuses the mail (RequireAuth,
        # while the plug-in never logs on): the non-delivery report names
        # each number with the reason of its own mail, the message stays in
        # the Outbox, and no failure mail is left where nothing sends it.
        cases = [
            ("stopped", None, "localhost:%d" % self.smtp),
            ("refusing", "RequireAuth", "530 Authentication required"),
        ]
        for name, setting, reason in cases:
            with self.subTest(name):
                self.gateway.terminate_and_wait()
                if setting:
                    self.box.set_registry(GATEWAY_KEY, setting, "dword", 1)
                    self.gateway = self.box.start("pellgate", "--web-port", free_port())
                    self.box.wait_for_port(self.smtp, process=self.gateway)
                done = self.send(ok=False)
                self.assertEqual(1, done.returncode, done.stdout + done.stderr)
                for number in ("FAX:0401111", "FAX:0402222"):
                    self.assertIn("not delivered to %s: " % number, done.stderr)
                self.assertIn("a non-delivery report is in the Inbox", done.stdout)
                inbox = self.pellmail("list", "inbox", "--full").stdout
                self.assertIn("Undeliverable: Angebot", inbox)
                report = inbox[inbox.rindex("Undeliverable: Angebot"):]
                for number in ("(FAX:0401111)", "(FAX:0402222)"):
                    self.assertIn(number, report)
                    self.assertIn(reason, report.split(number, 1)[1].split("\n\n", 1)[0])
                self.assertIn("Angebot", self.pellmail("list", "outbox").stdout)
                self.assertFalse(os.path.exists(os.path.join(self.box.data, "pelltrans")),
                                 "a failure mail that nothing sends")

if __name__ == "__main__":
    unittest.main()
