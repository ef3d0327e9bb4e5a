"""Every mail accounted for, end to end with the real programs: pellgate and
faxsim in a throw-away HOME, mails in by SMTP (smtplib), the notices out by
POP3 (fetchmail). For each mail of the table: the id named by the 250 reply,
the journal, the "Failed" folder, the notice its sender collects and the
activity lines that carry the id."""

import email
import email.policy
import glob
import os
import re
import shutil
import smtplib
import subprocess
import sys
import tempfile
import unittest
import zipfile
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
CARL = "carl@example.com"


def docx(text):
    parts = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
        'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships'
        '+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
        "_rels/.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
        'relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/officeDocument" Target="word/document.xml"/></Relationships>',
        "word/document.xml": '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
        'wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:body></w:document>' % text,
    }
    return zipped(parts)


def odt(text):
    parts = {
        "mimetype": "application/vnd.oasis.opendocument.text",
        "META-INF/manifest.xml": '<?xml version="1.0"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
        'opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path="/" '
        'manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry manifest:full-path='
        '"content.xml" manifest:media-type="text/xml"/></manifest:manifest>',
        "content.xml": '<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:'
        'xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
        '<office:body><office:text><text:p>%s</text:p></office:text></office:body></office:document-content>' % text,
    }
    return zipped(parts)


def xlsx(text):
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    parts = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
        'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships'
        '+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override '
        'PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.'
        'spreadsheetml.worksheet+xml"/></Types>',
        "_rels/.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
        'relationships"><Relationship Id="r1" Type="%s/officeDocument" Target="xl/workbook.xml"/>'
        '</Relationships>' % rel,
        "xl/workbook.xml": '<?xml version="1.0"?><workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="S" '
        'sheetId="1" r:id="r1"/></sheets></workbook>' % (main, rel),
        "xl/_rels/workbook.xml.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
        'package/2006/relationships"><Relationship Id="r1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
        '</Relationships>' % rel,
        "xl/worksheets/sheet1.xml": '<?xml version="1.0"?><worksheet xmlns="%s"><sheetData><row r="1"><c r="A1" '
        't="inlineStr"><is><t>%s</t></is></c></row></sheetData></worksheet>' % (main, text),
    }
    return zipped(parts)


def zipped(parts):
    import io
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, content in parts.items():
            archive.writestr(name, content, zipfile.ZIP_STORED if name == "mimetype" else zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def pdf_text(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True).stdout


class Gateway:
    """One sandbox with pellgate (and, when asked, faxsim) running."""

    def __init__(self, test, with_faxsim=True, env=None):
        self.test = test
        self.box = Sandbox(test)
        self.smtp, self.pop3 = self.box.use_free_listener_ports()
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.box.set_registry(GATEWAY_KEY, "PrinterName", "sz", "FRITZfax")
        self.box.set_registry(USERS_KEY, "Recipients", "multi", ANNA + ": :Deckblatt:anna:pw:0",
                              CARL + ": :Gone:carl:pw:0")
        self.spool = os.path.join(self.box.data, "Harlund", "Velkor", "Spool")
        self.journal = os.path.join(self.box.data, "FRITZ!", "Fax", "FritzFax.dbf")
        self.activity_log = os.path.join(self.box.data, "Marrowgate", "activity.log")
        self.faxsim = None
        if with_faxsim:
            self.start_faxsim()
        self.gateway = self.box.start("pellgate", "--web-port", free_port(), env=env)
        self.box.wait_for_port(self.smtp, process=self.gateway)

    def start_faxsim(self):
        # It installs the "FRITZfax" printer.
        self.faxsim = self.box.start("faxsim", "--msn", "0409999")
        self.faxsim.wait_for_stderr("ready")

    def send(self, sender, recipient, message):
        """Sends one mail; returns the mail id the 250 reply names."""
        client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=30)
        try:
            client.ehlo()
            client.mail(sender)
            client.rcpt(recipient)
            code, reply = client.data(message.as_bytes(policy=email.policy.SMTP))
        finally:
            client.close()
        self.test.assertEqual(250, code)
        found = re.search(rb"queued as (\S+)$", reply)
        self.test.assertIsNotNone(found, reply)
        return found.group(1).decode()

    def journal_records(self):
        if not os.path.exists(self.journal):
            return []
        return [dict(r) for r in dbfread.DBF(self.journal, encoding="cp1252", load=True)]

    def activity(self):
        try:
            with open(self.activity_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def lines_of(self, mail_id):
        return [line for line in self.activity().splitlines() if " [%s] " % mail_id in line]

    def fetch(self, alias, password="pw"):
        """Collects the alias's mailbox with fetchmail on its defaults (STLS,
        the certificate checked against the gateway's own); returns the
        parsed mails."""
        out = self.box.path("fetched-" + alias)
        os.makedirs(out, exist_ok=True)
        certificate = os.path.join(self.box.config, "pellgate", "tls", "gateway.crt")
        self.box.wait_for_file(certificate)
        rc = self.box.path("fetchmailrc-" + alias)
        with open(rc, "w") as f:
            f.write('poll localhost protocol pop3 port %d user "%s" password "%s" sslcertfile "%s" '
                    'mda "/bin/sh -c \'cat > $(mktemp -p %s mail.XXXXXX)\'"\n'
                    % (self.pop3, alias, password, certificate, out))
        os.chmod(rc, 0o600)
        # Run as root, fetchmail's lock is machine-wide in /var/run: give it its own.
        done = subprocess.run(["fetchmail", "-f", rc, "--nosyslog", "--pidfile", self.box.path("fetchmail.pid")],
                              env=self.box.env, capture_output=True, text=True, timeout=60)
        # 0: mail collected, 1: none waiting.
        self.test.assertIn(done.returncode, (0, 1), done.stdout + done.stderr)
        mails = []
        for path in sorted(glob.glob(os.path.join(out, "mail.*"))):
            with open(path, "rb") as f:
                mails.append(email.message_from_bytes(f.read(), policy=email.policy.default))
        return mails

    def notices(self, alias):
        """The mails about what was not faxed: the fax import's outcome
        notices ("Fax to ... sent"/"aborted") arrive in the same mailbox."""
        return [m for m in self.fetch(alias)
                if not re.match(r"Fax (an|to) \S+ (versandt|sent|abgebrochen|aborted)$", str(m["Subject"]))]


def plain(sender, to, subject, body="Bitte faxen.\r\n"):
    mail = MIMEText(body)
    mail["From"] = sender
    mail["To"] = to
    mail["Subject"] = subject
    mail["Date"] = "Tue, 08 Dec 2026 09:30:00 +0100"
    return mail


def with_attachment(sender, to, subject, name, content, subtype="octet-stream"):
    mail = MIMEMultipart("mixed")
    mail["From"] = sender
    mail["To"] = to
    mail["Subject"] = subject
    mail["Date"] = "Tue, 08 Dec 2026 09:30:00 +0100"
    mail.attach(MIMEText("See attached.\r\n"))
    part = MIMEApplication(content, subtype)
    part.add_header("Content-Disposition", "attachment", filename=name)
    mail.attach(part)
    return mail


def notice_text(mail):
    body = mail.get_body(preferencelist=("plain",))
    return (body or mail).get_content()


@unittest.skipUnless(shutil.which("pdftotext") and shutil.which("fetchmail"), "poppler-utils or fetchmail missing")
class MailAccountingTest(unittest.TestCase):
    def test_each_mail_ends_faxed_or_told(self):
        g = Gateway(self)
        cases = [
            # name, mail, faxed number (None: no fax), line in the notice (None: no notice)
            ("no number", plain(ANNA, "office@fax.local", "Kein Ziel"), None,
             "the whole message: no fax number was found"),
            ("forbidden type", with_attachment(ANNA, "0401111@fax.local", "Liste", "data.csv", b"a;b\r\n"),
             "0401111", "data.csv: this type of file is not allowed for faxing"),
            ("missing cover page", plain(CARL, "0402222@fax.local", "Ohne Deckblatt"), "0402222", None),
        ]
        ids = {}
        for name, mail, _, _ in cases:
            ids[name] = g.send(mail["From"], mail["To"], mail)
        self.assertEqual(len(set(ids.values())), len(ids), "every mail has an id of its own")

        def faxed(number):
            return [r for r in g.journal_records() if r["RUFNUMMER"] == number and r["STATUS"] == "2"]

        for name, mail, number, notice in cases:
            with self.subTest(name):
                mail_id = ids[name]
                wait_until(lambda: g.lines_of(mail_id), 60, "lines of mail %s" % mail_id)
                if number:
                    records = wait_until(lambda: faxed(number), 60, "the fax to %s" % number)
                    self.assertEqual(1, len(records))
                self.assertIn("Mail From: " + mail["From"], "\n".join(g.lines_of(mail_id)))
        # The spool is empty and nothing failed.
        wait_until(lambda: not glob.glob(os.path.join(g.spool, "Incomming", "*.eml")), 30, "an empty spool")
        self.assertFalse(os.path.exists(os.path.join(g.spool, "Failed")))

        # Carl's own cover page is missing: the default one went out instead, and the administrator was told.
        carl = "\n".join(g.lines_of(ids["missing cover page"]))
        self.assertRegex(carl, r"Cover page \S+/Gone\.rtf not found: the fax goes with \S+/fax\.rtf")
        carl_fax = faxed("0402222")[0]
        self.assertIn("carl@example.com", pdf_text(carl_fax["DATEI"]), "the cover page names the sender")

        notices = g.notices("anna")
        self.assertEqual(2, len(notices), [m["Subject"] for m in notices])
        for name, mail, _, line in cases:
            if line is None:
                continue
            with self.subTest("notice: " + name):
                matching = [m for m in notices if ids[name] in notice_text(m)]
                self.assertEqual(1, len(matching), "one notice quotes mail %s" % ids[name])
                text = notice_text(matching[0])
                self.assertIn(line, text)
                self.assertIn(mail["Subject"], text)
                self.assertIn("Tue, 08 Dec 2026 09:30:00 +0100", text)
        self.assertEqual([], g.notices("carl"), "a fax that went out whole needs no notice")

    def test_unreadable_spool_file_goes_to_failed(self):
        g = Gateway(self)
        inbound = os.path.join(g.spool, "Incomming")
        os.makedirs(inbound, exist_ok=True)
        os.symlink(g.box.path("nowhere.eml"), os.path.join(inbound, "fax_DEAD.eml"))
        failed = os.path.join(g.spool, "Failed")
        g.box.wait_for_file(os.path.join(failed, "fax_DEAD.eml.reason"), 60)
        self.assertTrue(os.path.islink(os.path.join(failed, "fax_DEAD.eml")), "moved, never deleted")
        with open(os.path.join(failed, "fax_DEAD.eml.reason")) as f:
            self.assertIn("the spool file cannot be read", f.read())
        wait_until(lambda: any("moved to" in line for line in g.lines_of("DEAD")), 30, "the activity line")
        # The spool goes on.
        mail_id = g.send(ANNA, "0403333@fax.local", plain(ANNA, "0403333@fax.local", "Danach"))
        wait_until(lambda: [r for r in g.journal_records() if r["RUFNUMMER"] == "0403333"], 60, "the next fax")
        self.assertTrue(g.lines_of(mail_id))

    def test_printer_missing_then_added(self):
        g = Gateway(self, with_faxsim=False)
        mail_id = g.send(ANNA, "0404444@fax.local", plain(ANNA, "0404444@fax.local", "Warten"))
        second = g.send(ANNA, "0404445@fax.local", plain(ANNA, "0404445@fax.local", "Auch warten"))
        notice = "Printer not found: FRITZfax: faxes wait in the spool"
        wait_until(lambda: notice in g.activity(), 60, "the administrator's notice")
        # Several passes later the mails still wait, told about once.
        wait_until(lambda: g.activity().count("Mail From: " + ANNA) >= 6, 60, "more passes")
        self.assertEqual(1, g.activity().count(notice))
        spooled = sorted(os.path.basename(p) for p in glob.glob(os.path.join(g.spool, "Incomming", "*.eml")))
        self.assertEqual(sorted(["fax_%s.eml" % mail_id, "fax_%s.eml" % second]), spooled)
        for waiting in (mail_id, second):
            self.assertIn("Sending fax to", "\n".join(g.lines_of(waiting)))

        g.start_faxsim()
        for number in ("0404444", "0404445"):
            records = wait_until(lambda: [r for r in g.journal_records() if r["RUFNUMMER"] == number
                                          and r["STATUS"] == "2"], 60, "the fax to " + number)
            self.assertEqual(1, len(records), "faxed once")
        wait_until(lambda: not glob.glob(os.path.join(g.spool, "Incomming", "*.eml")), 30, "an empty spool")
        self.assertEqual([], g.notices("anna"), "the sender needs no notice: the fax went out")

    def test_temporary_directory_unusable_then_freed(self):
        # The working directories are made below TMPDIR: a file in its place
        # makes every attempt fail the way a full disk does.
        outside = tempfile.mkdtemp(prefix="pelltmp-")
        self.addCleanup(shutil.rmtree, outside, True)
        blocked = os.path.join(outside, "tmp")
        with open(blocked, "w") as f:
            f.write("in the way")
        g = Gateway(self, env={"TMPDIR": blocked})
        mail_id = g.send(ANNA, "0405555@fax.local", plain(ANNA, "0405555@fax.local", "Platz"))
        wait_until(lambda: "faxes wait in the spool" in g.activity(), 60, "the administrator's notice")
        self.assertTrue(os.path.exists(os.path.join(g.spool, "Incomming", "fax_%s.eml" % mail_id)))
        self.assertTrue(g.lines_of(mail_id))
        os.remove(blocked)
        os.makedirs(blocked)
        wait_until(lambda: [r for r in g.journal_records() if r["RUFNUMMER"] == "0405555" and r["STATUS"] == "2"],
                   60, "the fax once there is room")
        wait_until(lambda: not [n for n in os.listdir(blocked) if n.startswith("pellgate-mail-")], 30,
                   "no working directory left")
        self.assertEqual([], g.notices("anna"))

    def test_working_directories_are_gone_after_a_hundred_mails(self):
        g = Gateway(self)
        client = smtplib.SMTP("127.0.0.1", g.smtp, timeout=30)
        try:
            for n in range(100):
                number = "04080%03d" % n
                mail = plain(ANNA, number + "@fax.local", "Nummer %d" % n, "Seite %d\r\n" % n)
                client.sendmail(ANNA, [number + "@fax.local"], mail.as_bytes(policy=email.policy.SMTP))
        finally:
            client.close()
        done = lambda: len({r["RUFNUMMER"] for r in g.journal_records() if r["STATUS"] == "2"}) == 100
        wait_until(done, 240, "a hundred faxes")
        left = lambda: [n for n in os.listdir(g.box.tmp) if n.startswith(("pellgate-mail-", "pelldoc_"))]
        wait_until(lambda: not left(), 10, "no working directory left")

    @unittest.skipUnless(shutil.which("soffice"), "LibreOffice not installed")
    def test_office_documents_arrive_with_their_number(self):
        g = Gateway(self)
        html = MIMEText("<html><body><p>HTML Angebot</p></body></html>", "html")
        html["From"] = ANNA
        html["To"] = "0406004@fax.local"
        html["Subject"] = "HTML"
        mails = [
            with_attachment(ANNA, "0406001@fax.local", "Word", "brief.docx", docx("Word Brief")),
            with_attachment(ANNA, "0406002@fax.local", "Writer", "brief.odt", odt("Writer Brief")),
            with_attachment(ANNA, "0406003@fax.local", "Calc", "liste.xlsx", xlsx("Calc Liste")),
            html,
        ]
        expected = {"0406001": "Word Brief", "0406002": "Writer Brief", "0406003": "Calc Liste",
                    "0406004": "HTML Angebot"}
        for mail in mails:
            g.send(ANNA, mail["To"], mail)
        for number, text in expected.items():
            with self.subTest(number):
                # Recorded as sending (1) first, then sent (2).
                wait_until(lambda: [r for r in g.journal_records() if r["RUFNUMMER"] == number
                                    and r["STATUS"] == "2" and text in pdf_text(r["DATEI"])], 300,
                           "%s sent in the journal" % text)
        self.assertEqual([], g.notices("anna"), "everything was faxed")

    def test_converter_missing_tells_sender_and_administrator(self):
        g = Gateway(self, env={"PELL_LIBREOFFICE": "/nonexistent/soffice"})
        mail_id = g.send(ANNA, "0407777@fax.local",
                         with_attachment(ANNA, "0407777@fax.local", "Bericht", "bericht.doc", b"\xd0\xcf\x11\xe0"))
        notices = wait_until(lambda: g.notices("anna"), 120, "the notice")
        text = notice_text(notices[0])
        self.assertIn(mail_id, text)
        self.assertIn("bericht.doc: LibreOffice, which converts this type, is not installed", text)
        self.assertIn("the text of the message", text.split("Not sent:")[0], "the text went out")
        self.assertTrue(any("Document bericht.doc was not faxed" in line for line in g.lines_of(mail_id)))


if __name__ == "__main__":
    unittest.main()
