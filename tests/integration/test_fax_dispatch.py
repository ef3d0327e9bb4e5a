"""Mail in, fax out: the real pellgate and faxsim in a throw-away HOME. Mails
go in by SMTP (Python's smtplib); the fax program stand-in's journal, the
printed documents (pdftotext), the fax queue file and the activity log show
what became of them."""

import base64
import email
import email.policy
import os
import random
import shutil
import smtplib
import string
import subprocess
import sys
import unittest
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

from pellharness import GATEWAY_KEY, Sandbox, free_port, wait_until

try:
    import dbfread
except ImportError:  # Debian's python3-dbfread, when another python3 runs us
    sys.path.append("/usr/lib/python3/dist-packages")
    import dbfread

USERS_KEY = r"HKCU\Software\Harlund\VeredEvarod"
ANNA = "anna@example.com"
BERT = "bert@example.com"

# A one-page PDF with the text "Attached PDF", small enough to keep inline.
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


def pdf_text(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True).stdout


@unittest.skipUnless(shutil.which("pdftotext"), "poppler-utils not installed")
class FaxDispatchTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp, _ = self.box.use_free_listener_ports()
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.box.set_registry(USERS_KEY, "Recipients", "multi",
                              ANNA + ": :Deckblatt:anna:pw:0", BERT + ": : :bert:pw:0")
        self.journal = os.path.join(self.box.data, "FRITZ!", "Fax", "FritzFax.dbf")
        self.queue_file = os.path.join(self.box.data, "Marrowgate", "faxqueue.dat")
        self.activity_log = os.path.join(self.box.data, "Marrowgate", "activity.log")
        # The fax program first: it installs the "FRITZfax" printer the gateway looks for.
        self.faxsim = self.box.start("faxsim", "--msn", "0409999")
        self.faxsim.wait_for_stderr("ready")
        self.web = free_port()
        self.gateway = self.box.start("pellgate", "--web-port", self.web)
        self.box.wait_for_port(self.smtp, process=self.gateway)

    def send(self, sender, recipients, message):
        client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=30)
        try:
            client.sendmail(sender, recipients, message.as_bytes(policy=email.policy.SMTP))
            try:
                client.quit()
            except smtplib.SMTPResponseException:
                pass  # the gateway answers QUIT with 250, which smtplib takes for an error
        finally:
            client.close()

    def journal_records(self):
        if not os.path.exists(self.journal):
            return []
        return [dict(r) for r in dbfread.DBF(self.journal, encoding="cp1252", load=True)]

    def finished_faxes(self, count):
        done = [r for r in self.journal_records() if r["STATUS"] in ("2", "9")]
        return done if len(done) >= count else None

    def activity(self):
        try:
            with open(self.activity_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_plain_mail_becomes_a_fax_behind_the_cover_page(self):
        mail = MIMEText("Bitte rufen Sie uns zurueck.\r\n")
        mail["From"] = "Anna <%s>" % ANNA
        mail["To"] = "0401234@fax.local"
        mail["Subject"] = "Rueckruf"
        self.send(ANNA, ["0401234@fax.local"], mail)

        records = wait_until(lambda: self.finished_faxes(1), 20, "the fax in the journal")
        record = records[0]
        self.assertEqual("2", record["STATUS"])
        self.assertEqual("0401234", record["RUFNUMMER"])
        text = pdf_text(record["DATEI"])
        cover_at = text.find("Telefax")
        body_at = text.find("Bitte rufen Sie uns")
        self.assertGreaterEqual(cover_at, 0, text)
        self.assertGreater(body_at, cover_at, text)
        with open(self.queue_file, "rb") as f:
            self.assertIn(record["KOMMENTAR"].encode(), f.read())
        log = self.activity()
        order = ["Mail From: " + ANNA, "Sending fax to 0401234", "Driver: ", " driver can print"]
        positions = [log.find(line) for line in order]
        self.assertNotIn(-1, positions, log)
        self.assertEqual(sorted(positions), positions, log)

    def test_html_alternative_and_pdf_attachment(self):
        mail = MIMEMultipart("mixed")
        mail["From"] = BERT
        mail["To"] = "Sales <0405555@fax.local>"
        mail["Subject"] = "Angebot"
        body = MIMEMultipart("alternative")
        body.attach(MIMEText("plain version\r\n"))
        body.attach(MIMEText("<html><body><p>HTML version</p></body></html>", "html"))
        mail.attach(body)
        mail.attach(MIMEApplication(PDF, "pdf", Name="angebot.pdf"))
        mail.get_payload()[1].add_header("Content-Disposition", "attachment", filename="angebot.pdf")
        self.send(BERT, ["0405555@fax.local"], mail)

        # The HTML body (converted to "partNN.pdf", with LibreOffice) and the attachment.
        records = wait_until(lambda: self.finished_faxes(2 if shutil.which("soffice") else 1), 120,
                             "the faxes in the journal")
        pdf = next(r for r in records if r["KOMMENTAR"].endswith(".pdf") and not r["KOMMENTAR"].startswith("part"))
        self.assertEqual("2", pdf["STATUS"])
        self.assertEqual("0405555", pdf["RUFNUMMER"], "the number reaches the job under the key's default value")
        self.assertIn("Attached PDF", pdf_text(pdf["DATEI"]))
        # The PDF is remembered for its outcome mail; an HTML body is not.
        with open(self.queue_file, "rb") as f:
            queue = f.read()
        self.assertIn(pdf["KOMMENTAR"].encode(), queue)
        self.assertNotIn(b".html", queue)
        log = self.activity()
        self.assertRegex(log, r"Can not print \S+\.txt", "the plain alternative is dropped")
        # The HTML body goes to the office converter; without LibreOffice the
        # user is told why it was not faxed.
        if not shutil.which("soffice"):
            self.assertRegex(log, r"Printing \S+\.html failed: pelldocprint ended with exit code 3")
            return
        records = wait_until(lambda: self.finished_faxes(2), 120, "the HTML body's fax in the journal")
        html = [r for r in records if "HTML version" in pdf_text(r["DATEI"])]
        self.assertEqual(1, len(html), "the HTML body is faxed once")
        self.assertEqual("0405555", html[0]["RUFNUMMER"])
        self.assertNotIn("plain version", pdf_text(html[0]["DATEI"]))

    def test_pdf_named_the_way_thunderbird_writes_long_non_ascii_names(self):
        # Thunderbird 115 writes such a name as RFC 2231 sections in
        # Content-Disposition and as folded encoded words in "name".
        name = "Angebot f\u00fcr M\u00fcller \u2013 Entwurf (final) 2026-12.pdf"
        encoded = "".join("%%%02X" % b for b in name.encode("utf-8"))
        sections = [encoded[i:i + 60] for i in range(0, len(encoded), 60)]
        disposition = ";\r\n".join(" filename*%d*=%s%s" % (i, "UTF-8''" if i == 0 else "", piece)
                                    for i, piece in enumerate(sections))
        body = base64.encodebytes(PDF).decode().replace("\n", "\r\n")
        raw = ("From: Bert <" + BERT + ">\r\nTo: 0406666@fax.local\r\nSubject: Angebot\r\n"
               "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Thunderbird/115.5.0\r\n"
               "MIME-Version: 1.0\r\nContent-Language: de-DE\r\n"
               "Content-Type: multipart/mixed;\r\n boundary=\"------------3n0Ycc4DH2YzWQCcgY8FXDjz\"\r\n\r\n"
               "This is a multi-part message in MIME format.\r\n"
               "--------------3n0Ycc4DH2YzWQCcgY8FXDjz\r\n"
               "Content-Type: text/plain; charset=UTF-8; format=flowed\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
               "Anbei das Angebot.\r\n\r\n"
               "--------------3n0Ycc4DH2YzWQCcgY8FXDjz\r\n"
               "Content-Type: application/pdf;\r\n"
               " name=\"=?UTF-8?Q?Angebot_f=C3=BCr_M=C3=BCller_=E2=80=93_Entwurf_=28final=29_20?=\r\n"
               " =?UTF-8?Q?26-12=2Epdf?=\"\r\n"
               "Content-Disposition: attachment;\r\n" + disposition + "\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" + body +
               "\r\n--------------3n0Ycc4DH2YzWQCcgY8FXDjz--\r\n").encode("ascii")
        client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=30)
        try:
            client.sendmail(BERT, ["0406666@fax.local"], raw)
        finally:
            client.close()

        records = wait_until(lambda: [r for r in self.journal_records()
                                      if r["STATUS"] in ("2", "9") and r["KOMMENTAR"].endswith(".pdf")] or None,
                             60, "the PDF fax in the journal")
        self.assertEqual("2", records[0]["STATUS"])
        self.assertEqual("0406666", records[0]["RUFNUMMER"])
        self.assertIn("Attached PDF", pdf_text(records[0]["DATEI"]))
        self.assertNotIn("forbidden", self.activity())

    def test_long_unbroken_line_is_faxed_whole_and_the_next_mail_follows(self):
        rng = random.Random(24)
        letters = string.ascii_letters + string.digits
        line = "".join(rng.choice(letters) for _ in range(200 * 1024))
        first = EmailMessage()
        first["From"] = ANNA
        first["To"] = "0407777@fax.local"
        first["Subject"] = "lang"
        first.set_content(line + "\n", cte="quoted-printable")
        second = MIMEText("kurz\r\n")
        second["From"] = ANNA
        second["To"] = "0408888@fax.local"
        second["Subject"] = "kurz"
        self.send(ANNA, ["0407777@fax.local"], first)
        self.send(ANNA, ["0408888@fax.local"], second)

        records = wait_until(lambda: self.finished_faxes(2), 120, "both faxes in the journal")
        by_number = {r["RUFNUMMER"]: r for r in records}
        self.assertEqual({"0407777", "0408888"}, set(by_number))
        text = "".join(pdf_text(by_number["0407777"]["DATEI"]).split())
        self.assertIn(line, text, "every character of the line reaches the pages")

    def test_control_bytes_from_a_mail_do_not_reach_the_log_raw(self):
        # A sender address carrying a terminal sequence and a DEL: the
        # activity log (and the list and stderr, through the same escaping)
        # show them as \xNN; every line of the file stays one stamped line.
        sender = b"eve\x1b[2J\x7f@example.org"
        raw = (b"From: " + sender + b"\r\nTo: 0401234@fax.local\r\nSubject: x\r\n\r\nbody\r\n")
        client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=30)
        try:
            client.sendmail("eve@example.org", ["0401234@fax.local"], raw)
        finally:
            client.close()
        wait_until(lambda: "not allowed to fax" in self.activity(), 60, "the refusal in the activity log")
        with open(self.activity_log, "rb") as f:
            log = f.read()
        self.assertNotIn(b"\x1b", log)
        self.assertNotIn(b"\x7f", log)
        self.assertIn(b"Mail From: eve\\x1B[2J\\x7F@example.org", log)
        for line in log.split(b"\n")[:-1]:
            self.assertRegex(line, rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ", line)

    def test_unknown_sender_gets_the_not_authorised_mail(self):
        mail = MIMEText("let me fax\r\n")
        mail["From"] = "eve@example.org"
        mail["To"] = "0401234@fax.local"
        mail["Subject"] = "hello"
        self.send("eve@example.org", ["0401234@fax.local"], mail)

        wait_until(lambda: "Sender eve@example.org not allowed to fax" in self.activity(), 60,
                   "the refusal in the activity log")
        outgoing = os.path.join(self.box.data, "Harlund", "Velkor", "Spool", "Outgoing")
        mails = wait_until(lambda: [f for f in os.listdir(outgoing) if f.endswith(".eml")], 30,
                           "the not-authorised mail")
        with open(os.path.join(outgoing, mails[0]), "rb") as f:
            reply = email.message_from_bytes(f.read(), policy=email.policy.default)
        self.assertEqual("eve@example.org", reply["To"].addresses[0].addr_spec)
        self.assertTrue(reply["Subject"])
        self.assertEqual([], self.journal_records())
        printer_jobs = os.path.join(self.box.data, "pellgate", "printers", "FRITZfax")
        self.assertFalse(any(name.endswith(".ticket") for _, _, files in os.walk(printer_jobs)
                             for name in files))


if __name__ == "__main__":
    unittest.main()
