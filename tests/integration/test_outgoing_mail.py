"""The gateway's outgoing mail spool, with the real pellgate and an aiosmtpd
smarthost that asks for AUTH. The mail in the spool is what a failed
notification to an external user leaves there (written here by pellsend while
the smarthost is down): the gateway sends it through its external account
(port and credentials from its settings), retries it on the schedule while the
smarthost is down, keeps it across a restart, and answers a refusal with a
failure mail to the account's address, readable in the locale's language. A
fax received for an external user shows the same for a forwarding mail the
gateway writes itself."""
import email
import email.policy
import os
import unittest

from pellharness import GATEWAY_KEY, Sandbox, SmarthostPeer, free_port, port_open, wait_until
ACCOUNT = "gateway@example.com"
USER = "ext@example.com"
NOTIFICATION = ("From: Fax <%s>\nTo: %s\nSubject: Fax received\n\nOne page from 0401234\n" % (ACCOUNT, USER)).encode()


class OutgoingMailTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp_listener, _ = self.box.use_free_listener_ports()
        self.peer = SmarthostPeer(self.box.path("peer.jsonl"))
        self.port = self.peer.port
        self.addCleanup(self.peer.stop)
        self.gateway = None
        self.spool = self.box.path("mailspool")
        self.box.set_registry(GATEWAY_KEY + r"\MailSpooler", "SpoolDirectory", "sz", self.spool)
        for name, kind, value in (("SMTPServer", "sz", "127.0.0.1"), ("PortSMTP", "dword", self.port),
                                  ("SMTPEmail", "sz", ACCOUNT), ("SMTPUsername", "sz", "fax"),
                                  ("SMTPPassword", "sz", "secret")):
            self.box.set_registry(GATEWAY_KEY, name, kind, value)

    def start_peer(self, *options):
        self.peer.start("--auth", "fax:secret", "--no-cram", *options)

    def start_gateway(self):
        self.gateway = self.box.start("pellgate", "--web-port", free_port())
        self.box.wait_for_port(self.smtp_listener, process=self.gateway)

    def stop_gateway(self):
        self.gateway.signal(15)
        self.assertEqual(0, self.gateway.wait_exit(30))

    def spool_notification(self):
        """A notification whose first attempt failed: the smarthost is down."""
        self.assertFalse(port_open(self.port))
        run = self.box.run("pellsend", "--smarthost", "127.0.0.1:%d" % self.port, "--spool", self.spool,
                           "--from", ACCOUNT, "--to", USER, input=NOTIFICATION.decode())
        self.assertEqual(0, run.returncode, run.stderr)
        self.assertIn("\r\nTries: 1\r\n", self.spooled()[0])

    def spooled(self):
        if not os.path.isdir(self.spool):
            return []
        texts = []
        # Only finished spool files: a temporary one may stand beside them for a moment.
        for name in sorted(n for n in os.listdir(self.spool) if n.endswith(".msg.mime")):
            with open(os.path.join(self.spool, name), encoding="latin-1", newline="") as f:
                texts.append(f.read())
        return texts

    def test_spooled_notification_goes_out_through_the_account_with_auth(self):
        self.spool_notification()
        self.start_peer()
        self.start_gateway()
        [mail] = wait_until(self.peer.messages, 60, "the notification at the smarthost")
        self.assertEqual("LOGIN:fax", mail["auth_user"])
        self.assertEqual(ACCOUNT, mail["mail_from"])
        self.assertEqual([USER], mail["rcpt_tos"])
        self.assertEqual(NOTIFICATION.replace(b"\n", b"\r\n"), mail["data"])
        wait_until(lambda: self.spooled() == [], 30, "the spool emptied")

    def test_smarthost_down_retried_on_schedule_and_kept_across_a_restart(self):
        self.spool_notification()
        self.start_gateway()
        # The second attempt, ten seconds after the first, fails too and is
        # rescheduled: its new spool file replaces the old one.
        def rescheduled():
            texts = self.spooled()
            return len(texts) == 1 and "\r\nTries: 2\r\n" in texts[0]
        wait_until(rescheduled, 60, "the second attempt")
        self.stop_gateway()
        self.assertEqual(1, len(self.spooled()), "the mail outlives the gateway")

        self.start_peer()
        self.start_gateway()
        [mail] = wait_until(self.peer.messages, 60, "the notification after the restart")
        self.assertEqual([USER], mail["rcpt_tos"])
        wait_until(lambda: self.spooled() == [], 30, "the spool emptied")

    def refused_notification_comes_back_to_the_account(self, env, texts):
        self.spool_notification()
        self.start_peer("--reject-rcpt", "ext@")
        self.gateway = self.box.start("pellgate", "--web-port", free_port(), env=env)
        self.box.wait_for_port(self.smtp_listener, process=self.gateway)
        [bounce] = wait_until(self.peer.messages, 60, "the failure mail at the smarthost")
        check_failure_mail(self, bounce, texts, USER)
        original = failure_mail_original(bounce)
        self.assertIn("One page from 0401234", original.get_content())
        wait_until(lambda: self.spooled() == [], 30, "the spool emptied")

    def test_refused_notification_comes_back_to_the_account(self):
        self.refused_notification_comes_back_to_the_account({}, ENGLISH)

    def test_refused_notification_comes_back_in_german_under_a_german_locale(self):
        self.refused_notification_comes_back_to_the_account({"LANG": "de_DE.UTF-8"}, GERMAN)


ENGLISH = {"subject": "Undelivered mail returned to sender", "sender": "Mail Delivery System",
           "phrases": ["the receiving mail server refused it", "The server replied:", "Recipients not reached:"]}
GERMAN = {"subject": "Unzustellbare Mail an den Absender zurück", "sender": "Mail-Zustellsystem",
          "phrases": ["Der empfangende Mailserver hat sie abgelehnt", "Antwort des Servers:",
                      "Nicht erreichte Empfänger:"]}


def check_failure_mail(test, bounce, texts, refused):
    """A failure mail at the smarthost: null reverse path, to the account,
    from a valid address, readable in the language of `texts`, naming the
    refused recipient and the server's reply."""
    test.assertEqual("", bounce["mail_from"].strip("<>"))
    test.assertEqual([ACCOUNT], bounce["rcpt_tos"])
    mail = email.message_from_bytes(bounce["data"], policy=email.policy.default)
    test.assertEqual([], mail.defects)
    [sender] = mail["From"].addresses
    test.assertEqual("MAILER-DAEMON", sender.username)
    test.assertRegex(sender.domain, r"^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*$")
    test.assertEqual(texts["sender"], sender.display_name)
    test.assertEqual(ACCOUNT, mail["To"].addresses[0].addr_spec)
    test.assertEqual(texts["subject"], str(mail["Subject"]))
    test.assertEqual("auto-replied", mail["Auto-Submitted"])
    text = mail.get_body(preferencelist=("plain",)).get_content().replace("\r\n", "\n")
    for phrase in texts["phrases"] + ["550 5.1.1 mailbox unavailable", "  " + refused + "\n"]:
        test.assertIn(phrase, text)
    test.assertNotIn("IDS_", text)


def failure_mail_original(bounce):
    mail = email.message_from_bytes(bounce["data"], policy=email.policy.default)
    [original] = [p for p in mail.iter_attachments() if p.get_content_type() == "message/rfc822"]
    return original.get_content()


class RefusedForwardedFaxTest(unittest.TestCase):
    """A received fax for a user marked external: pellgate's own forwarding
    mail is refused by the account's server, and the failure mail reaches the
    account's address through that server."""
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp_listener, _ = self.box.use_free_listener_ports()
        self.peer = SmarthostPeer(self.box.path("peer.jsonl"))
        self.addCleanup(self.peer.stop)
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.box.set_registry(GATEWAY_KEY + r"\MailSpooler", "SpoolDirectory", "sz", self.box.path("mailspool"))
        self.box.set_registry(r"HKCU\Software\Harlund\VeredEvarod", "Recipients", "multi",
                              USER + ":777: :ext:pw:1")
        for name, kind, value in (("SMTPServer", "sz", "127.0.0.1"), ("PortSMTP", "dword", self.peer.port),
                                  ("SMTPEmail", "sz", ACCOUNT), ("SMTPUsername", "sz", "fax"),
                                  ("SMTPPassword", "sz", "secret")):
            self.box.set_registry(GATEWAY_KEY, name, kind, value)

    def test_refused_forwarding_comes_back_to_the_account(self):
        self.peer.start("--auth", "fax:secret", "--no-cram", "--reject-rcpt", "ext@")
        # The fax program first: it installs the printer the gateway looks for.
        faxsim = self.box.start("faxsim", "--msn", "0409999")
        faxsim.wait_for_stderr("ready")
        gateway = self.box.start("pellgate", "--web-port", free_port())
        self.box.wait_for_port(self.smtp_listener, process=gateway)
        document = self.box.path("incoming.pdf")
        with open(document, "wb") as f:
            f.write(b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                    b"2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n")
        done = self.box.run("faxsim", "receive", "--from", "0406666", "--msn", "040777", document)
        self.assertEqual(0, done.returncode, done.stderr)
        [bounce] = wait_until(self.peer.messages, 90, "the failure mail at the smarthost")
        check_failure_mail(self, bounce, ENGLISH, USER)
        original = failure_mail_original(bounce)
        self.assertEqual(USER, original["To"].addresses[0].addr_spec)
        self.assertIn("0406666", str(original["Subject"]))

if __name__ == "__main__":
    unittest.main()
