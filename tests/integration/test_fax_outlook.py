"""Mails from MAPI clients, end to end: the real pellgate and faxsim in a
throw-away HOME. A mail carrying a winmail.dat (TNEF: a text body and a
PDF) and a mail carrying the client's own message as message.msg (an RTF
body and a PDF) each become faxes whose documents show the body text and
the PDF's page; the activity log shows the Outlook message's lines."""

import email.policy
import os
import shutil
import smtplib
import struct
import subprocess
import sys
import unittest
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

from pellharness import GATEWAY_KEY, Sandbox, free_port, wait_until

try:
    import dbfread
    import olefile
except ImportError:  # Debian's python3-dbfread and python3-olefile, when another python3 runs us
    sys.path.append("/usr/lib/python3/dist-packages")
    import dbfread
    import olefile

USERS_KEY = r"HKCU\Software\Harlund\VeredEvarod"
ANNA = "anna@example.com"
TESTDATA = os.environ.get("PELL_TESTDATA_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))

# A one-page PDF with the text "Attached PDF".
PDF = b"""%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R
/Resources << /Font << /F1 5 0 R >> >> >> endobj
4 0 obj << /Length 44 >> stream
BT /F1 24 Tf 72 700 Td (Attached PDF) Tj ET
endstream endobj
5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
trailer << /Root 1 0 R >>
%%EOF
"""


def tnef_attribute(level, attribute, data):
    checksum = sum(data) & 0xFFFF
    return struct.pack("<BII", level, attribute, len(data)) + data + struct.pack("<H", checksum)


def winmail_dat(subject, body, filename, content):
    """A TNEF stream as older MAPI clients write it: legacy attributes only
    (subject, body, and one attachment's rendering, title and data)."""
    rendering = struct.pack("<HIHHI", 1, 0xFFFFFFFF, 0, 0, 0)
    return (struct.pack("<IH", 0x223E9F78, 1) +
            tnef_attribute(1, 0x00089006, struct.pack("<I", 0x00010000)) +
            tnef_attribute(1, 0x00078008, b"IPM.Microsoft Mail.Note\0") +
            tnef_attribute(1, 0x00018004, subject + b"\0") +
            tnef_attribute(1, 0x0002800C, body + b"\0") +
            tnef_attribute(2, 0x00069002, rendering) +
            tnef_attribute(2, 0x00018010, filename + b"\0") +
            tnef_attribute(2, 0x0006800F, content))


def pdf_text(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True).stdout


@unittest.skipUnless(shutil.which("pdftotext"), "poppler-utils not installed")
class OutlookMailTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp, _ = self.box.use_free_listener_ports()
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.box.set_registry(USERS_KEY, "Recipients", "multi", ANNA + ": : :anna:pw:0")
        self.journal = os.path.join(self.box.data, "FRITZ!", "Fax", "FritzFax.dbf")
        self.activity_log = os.path.join(self.box.data, "Marrowgate", "activity.log")
        self.faxsim = self.box.start("faxsim", "--msn", "0409999")
        self.faxsim.wait_for_stderr("ready")
        self.gateway = self.box.start("pellgate", "--web-port", free_port())
        self.box.wait_for_port(self.smtp, process=self.gateway)

    def send(self, mail):
        client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=30)
        try:
            client.sendmail(ANNA, ["0401234@fax.local"], mail.as_bytes(policy=email.policy.SMTP))
            try:
                client.quit()
            except smtplib.SMTPResponseException:
                pass  # the gateway answers QUIT with 250, which smtplib takes for an error
        finally:
            client.close()

    def outlook_mail(self, part):
        mail = MIMEMultipart("mixed")
        mail["From"] = ANNA
        mail["To"] = "0401234@fax.local"
        mail["Subject"] = "from Outlook"
        mail.attach(MIMEText("The plain copy of the client\r\n"))
        mail.attach(part)
        return mail

    def finished_faxes(self, count):
        if not os.path.exists(self.journal):
            return None
        done = [dict(r) for r in dbfread.DBF(self.journal, encoding="cp1252", load=True) if r["STATUS"] in ("2", "9")]
        return done if len(done) >= count else None

    def activity(self):
        try:
            with open(self.activity_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def assert_in_order(self, lines, log):
        positions = [log.find(line) for line in lines]
        self.assertNotIn(-1, positions, log)
        self.assertEqual(sorted(positions), positions, log)

    def test_winmail_dat_with_a_text_body_and_a_pdf(self):
        stream = winmail_dat(b"Fax from Outlook", b"Please sign the attached offer.\r\n", b"offer.pdf", PDF)
        part = MIMEApplication(stream, "ms-tnef", Name="winmail.dat")
        part.add_header("Content-Disposition", "attachment", filename="winmail.dat")
        self.send(self.outlook_mail(part))

        records = wait_until(lambda: self.finished_faxes(2), 60, "two faxes in the journal")
        texts = [pdf_text(r["DATEI"]) for r in records]
        self.assertTrue(all(r["STATUS"] == "2" and r["RUFNUMMER"] == "0401234" for r in records), records)
        self.assertEqual(1, sum("Please sign the attached offer." in t for t in texts), texts)
        self.assertEqual(1, sum("Attached PDF" in t for t in texts), texts)
        self.assertFalse(any("plain copy" in t for t in texts), "the TNEF content replaces the plain copy")
        self.assert_in_order(["Mail From: " + ANNA, "Outlook Message Fax from Outlook", "printing offer.pdf",
                              "forbidden "], self.activity())
        self.assertRegex(self.activity(), r"forbidden \S+/tnef[0-9A-F]+\.tmp")

    def test_attached_message_msg_with_an_rtf_body_and_a_pdf(self):
        with open(os.path.join(TESTDATA, "msg", "attachment_msg_pdf.msg"), "rb") as f:
            part = MIMEApplication(f.read(), "octet-stream", Name="message.msg")
        part.add_header("Content-Disposition", "attachment", filename="message.msg")
        self.send(self.outlook_mail(part))

        records = wait_until(lambda: self.finished_faxes(2), 60, "two faxes in the journal")
        texts = [pdf_text(r["DATEI"]) for r in records]
        self.assertEqual(1, sum("Test email with 1 msg attachment" in t for t in texts), texts)
        pdf = [r for r in records if r["KOMMENTAR"].endswith(".pdf")]
        self.assertEqual(1, len(pdf), records)
        # The page as the PDF inside the .msg file has it, read by olefile.
        with olefile.OleFileIO(os.path.join(TESTDATA, "msg", "attachment_msg_pdf.msg")) as ole:
            original = ole.openstream("__attach_version1.0_#00000001/__substg1.0_37010102").read()
        expected_pdf = os.path.join(self.box.home, "expected.pdf")
        with open(expected_pdf, "wb") as f:
            f.write(original)
        expected = " ".join(pdf_text(expected_pdf).split())
        self.assertTrue(expected)
        self.assertIn(expected, " ".join(pdf_text(pdf[0]["DATEI"]).split()))
        self.assert_in_order(["Mail From: " + ANNA, "Outlook Message test email", "printing Test Attachment",
                              "printing smbprn.00009008.KdcPjl.pdf"], self.activity())
        self.assertNotIn("no MAPI Session available", self.activity())


if __name__ == "__main__":
    unittest.main()
