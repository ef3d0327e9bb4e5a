"""The fax import end to end: the real pellgate and faxsim in a throw-away
HOME. A fax user's mail is faxed by faxsim; the import files the journal
record in the send folder (seen with pellstore) and the sender collects the
"sent" or "aborted" notice, with the fax document, by fetchmail from the
gateway's POP3 server. A fax received with `faxsim receive` goes to every
user with that MSN. A forced second import changes nothing and sends
nothing. A forward whose mailbox could not be written goes out at a later
import check, with the journal unchanged."""

import email
import email.policy
import glob
import json
import os
import shutil
import smtplib
import subprocess
import time
import unittest
from email.mime.text import MIMEText

from pellharness import GATEWAY_KEY, Sandbox, free_port, wait_until

USERS_KEY = r"HKCU\Software\Harlund\VeredEvarod"
ANNA = "anna@example.com"
BERT = "bert@example.com"
CARL = "carl@example.com"

PDF = b"""%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >> endobj
trailer << /Root 1 0 R >>
%%EOF
"""


@unittest.skipUnless(shutil.which("fetchmail"), "fetchmail is not installed")
class FaxImportTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp, self.pop3 = self.box.use_free_listener_ports()
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        # anna and bert share the MSN 555, carl has another.
        self.box.set_registry(USERS_KEY, "Recipients", "multi",
                              ANNA + ":555: :anna:pw:0", BERT + ":555: :bert:pw:0", CARL + ":777: :carl:pw:0")
        self.activity_log = os.path.join(self.box.data, "Marrowgate", "activity.log")
        rules = self.box.path("faxsim-rules")
        with open(rules, "w") as f:
            f.write("abort 0190*\n")
        self.faxsim = self.box.start("faxsim", "--rules", rules, "--msn", "0409999")
        self.faxsim.wait_for_stderr("ready")
        self.web = free_port()
        self.gateway = self.box.start("pellgate", "--web-port", self.web)
        self.box.wait_for_port(self.smtp, process=self.gateway)
        self.box.wait_for_port(self.pop3, process=self.gateway)
        self.certificate = os.path.join(self.box.config, "pellgate", "tls", "gateway.crt")
        self.box.wait_for_file(self.certificate)

    def send(self, sender, number, text):
        mail = MIMEText(text + "\r\n")
        mail["From"] = sender
        mail["To"] = number + "@fax.local"
        mail["Subject"] = "Bitte faxen"
        client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=30)
        try:
            client.sendmail(sender, [number + "@fax.local"], mail.as_bytes(policy=email.policy.SMTP))
            try:
                client.quit()
            except smtplib.SMTPResponseException:
                pass
        finally:
            client.close()

    def fetch(self, alias):
        """Collects the alias's mailbox with fetchmail on its defaults (STLS,
        the certificate checked against the gateway's own)."""
        out = self.box.path("fetched-" + alias)
        os.makedirs(out, exist_ok=True)
        rc = self.box.path("fetchmailrc-" + alias)
        with open(rc, "w") as f:
            f.write('poll localhost protocol pop3 port %d user "%s" password "pw" sslcertfile "%s" '
                    'mda "/bin/sh -c \'cat > $(mktemp -p %s mail.XXXXXX)\'"\n'
                    % (self.pop3, alias, self.certificate, out))
        os.chmod(rc, 0o600)
        # Run as root, fetchmail's lock is machine-wide in /var/run: give it its own.
        done = subprocess.run(["fetchmail", "-f", rc, "--nosyslog", "--pidfile", self.box.path("fetchmail.pid")],
                              env=self.box.env,
                              capture_output=True, text=True, timeout=60)
        self.assertIn(done.returncode, (0, 1), done.stdout + done.stderr)
        mails = []
        for path in sorted(glob.glob(os.path.join(out, "mail.*"))):
            with open(path, "rb") as f:
                mails.append(email.message_from_bytes(f.read(), policy=email.policy.default))
        return mails

    def wait_for_mails(self, alias, count, what):
        # fetch() returns everything collected so far (the files stay).
        def enough():
            mails = self.fetch(alias)
            return mails if len(mails) >= count else None
        return wait_until(enough, 60, what)

    def attachment_names(self, mail):
        return [part.get_filename() for part in mail.iter_attachments()]

    def pdf_attachments(self, mail):
        return [part.get_payload(decode=True) for part in mail.iter_attachments()
                if (part.get_filename() or "").endswith(".pdf")]

    def folder(self, name):
        done = self.box.run("pellstore", "--json", "contents", name, "PR_SUBJECT")
        self.assertEqual(0, done.returncode, done.stderr)
        return [row["PR_SUBJECT"] for row in json.loads(done.stdout)["rows"]]

    def fax_folder(self, german, english):
        try:
            return self.folder("Fax/" + german)
        except AssertionError:
            return self.folder("Fax/" + english)

    def activity(self):
        try:
            with open(self.activity_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def forced_import(self):
        """Asks for an import and waits until the worker ticked twice after it,
        so the forced pass (which runs between two ticks) is over."""
        web = self.box.web(self.web)
        state = web.state()
        self.assertEqual(200, web.command("import-now")[0])
        ticks = 0
        version = state["version"]
        deadline = time.monotonic() + 60
        while ticks < 3 and time.monotonic() < deadline:
            state = json.loads(web.get("/api/state?wait=1&version=%d" % version)[1])
            if state["version"] != version and state["status"].startswith("Import in"):
                ticks += 1
            version = state["version"]
        self.assertEqual(3, ticks, "the worker went on after the forced import")

    def test_outcome_notices_forwarding_and_a_quiet_second_import(self):
        # (a) sent: the notice with the fax document, the message in the send folder.
        self.send(ANNA, "0401234", "Bitte zurueckrufen.")
        mails = self.wait_for_mails("anna", 1, "anna's sent notice")
        self.assertRegex(str(mails[0]["Subject"]), r"0401234 (versandt|sent)")
        documents = self.pdf_attachments(mails[0])
        self.assertEqual(1, len(documents), self.attachment_names(mails[0]))
        self.assertTrue(documents[0].startswith(b"%PDF-"), documents[0][:40])
        sent = wait_until(lambda: [s for s in self.fax_folder("Ausgang", "Outgoing") if s.endswith("Versandt")] or None,
                          30, "the sent fax in the send folder")
        self.assertIn("Fax von 0401234", sent[0])

        # (b) aborted.
        self.send(BERT, "01901234", "Geht nicht durch.")
        mails = self.wait_for_mails("bert", 1, "bert's aborted notice")
        self.assertRegex(str(mails[0]["Subject"]), r"01901234 (abgebrochen|aborted)")

        # (c) received by MSN 555 (written 040555): anna and bert, not carl.
        document = self.box.path("incoming.pdf")
        with open(document, "wb") as f:
            f.write(PDF)
        done = self.box.run("faxsim", "receive", "--from", "0406666", "--msn", "040555", document)
        self.assertEqual(0, done.returncode, done.stderr)
        anna = self.wait_for_mails("anna", 2, "anna's forwarded fax")
        bert = self.wait_for_mails("bert", 2, "bert's forwarded fax")
        for mails in (anna, bert):
            forwarded = [m for m in mails if "0406666" in str(m["Subject"])]
            self.assertEqual(1, len(forwarded), [str(m["Subject"]) for m in mails])
            self.assertEqual([PDF], self.pdf_attachments(forwarded[0]), self.attachment_names(forwarded[0]))
        self.assertEqual([], self.fetch("carl"))
        received = self.fax_folder("Eingang", "Incomming")
        self.assertEqual(1, len(received), received)
        self.assertTrue(received[0].endswith("Empfangen"), received)

        # (d) a forced import over the same journal: nothing new anywhere.
        send_before = sorted(self.fax_folder("Ausgang", "Outgoing"))
        receive_before = sorted(self.fax_folder("Eingang", "Incomming"))
        self.forced_import()
        self.assertEqual(send_before, sorted(self.fax_folder("Ausgang", "Outgoing")))
        self.assertEqual(receive_before, sorted(self.fax_folder("Eingang", "Incomming")))
        for alias, count in (("anna", 2), ("bert", 2), ("carl", 0)):
            self.assertEqual(count, len(self.fetch(alias)), alias)
        self.assertNotIn("Crash in VOdediVuraza::SendMail", self.activity())
        # The imported-fax counter: the journal's three records.
        self.assertEqual("3", self.box.web(self.web).state()["faxCount"])

    def test_a_forward_not_delivered_goes_out_at_a_later_check_of_the_unchanged_journal(self):
        # carl's mailbox cannot be made: a file is in its place.
        outgoing = os.path.join(self.box.data, "Harlund", "Velkor", "Spool", "Outgoing")
        os.makedirs(outgoing, exist_ok=True)
        blocker = os.path.join(outgoing, "carl")
        with open(blocker, "w") as f:
            f.write("in the way")
        document = self.box.path("incoming.pdf")
        with open(document, "wb") as f:
            f.write(PDF)
        done = self.box.run("faxsim", "receive", "--from", "0407777", "--msn", "040777", document)
        self.assertEqual(0, done.returncode, done.stderr)
        wait_until(lambda: "Received fax for " + CARL in self.activity() and "not delivered" in self.activity(),
                   60, "the activity line for carl's undelivered forward")
        journal = os.path.join(self.box.data, "FRITZ!", "Fax", "FritzFax.dbf")
        written = os.stat(journal).st_mtime_ns

        os.remove(blocker)
        mails = self.wait_for_mails("carl", 1, "carl's forward at a later import check")
        self.assertEqual(1, len(mails))
        self.assertIn("0407777", str(mails[0]["Subject"]))
        self.assertEqual(written, os.stat(journal).st_mtime_ns, "the journal did not change")
        self.assertIn("delivered on a later try", self.activity())
        self.assertEqual(1, len(self.fax_folder("Eingang", "Incomming")))


if __name__ == "__main__":
    unittest.main()
