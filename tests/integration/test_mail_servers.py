"""The gateway's SMTP and POP3 servers against clients nobody here wrote:
Python smtplib (AUTH CRAM-MD5 and LOGIN, two mails in one session), swaks,
curl as SMTP and POP3 client, poplib and fetchmail; plus the raw-socket
cases (sequence errors, smuggling endings) and what lands in the spool."""
import contextlib
import glob
import os
import re
import poplib
import shutil
import smtplib
import socket
import subprocess
import time
import unittest

from pellharness import Sandbox

BUILD = os.environ.get("PELL_BUILD_DIR", "build")
SERVERS = os.path.join(BUILD, "tests", "gateway", "servers", "mailservers")
USER, PASSWORD = "localuser", "faxsecret"

FIRST = (b"From: user@example.test\r\nTo: fax@gateway.test\r\nSubject: one\r\n\r\n"
         b"Page 1\r\n.leading dot\r\n..two dots\r\n.\r\nend\r\n")
SECOND = b"From: user@example.test\r\nTo: fax@gateway.test\r\nSubject: two\r\n\r\nsecond mail\r\n"


class MailServersTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.env = self.box.env
        self.spool = self.box.path("spool")
        self.server = subprocess.Popen(
            [SERVERS, "--spool", self.spool, "--user", f"{USER}:{PASSWORD}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.env, text=True)
        ready = self.server.stdout.readline().split()
        self.assertEqual(ready[0], "ready", ready)
        self.smtp_port = int(ready[1].split("=")[1])
        self.pop3_port = int(ready[2].split("=")[1])
        self.incoming = os.path.join(self.spool, "Incomming")
        self.mailbox = os.path.join(self.spool, "Outgoing", USER)

    def tearDown(self):
        self.server.stdin.close()
        self.server.wait(10)
        self.server.stdout.close()

    def spooled(self):
        texts = []
        for path in sorted(glob.glob(os.path.join(self.incoming, "fax_*.eml"))):
            with open(path, "rb") as f:
                texts.append(f.read())
        return sorted(texts)

    def leftovers(self):
        """Files that are neither mails nor the server's empty reserved names."""
        if not os.path.isdir(self.incoming):
            return []
        return [n for n in os.listdir(self.incoming) if not n.endswith(".eml")
                and not (re.fullmatch(r"fax_[0-9A-F]{4,}\.tmp", n)
                         and os.path.getsize(os.path.join(self.incoming, n)) == 0)]

    def put_mail(self, name, data):
        os.makedirs(self.mailbox, exist_ok=True)
        with open(os.path.join(self.mailbox, name), "wb") as f:
            f.write(data)

    def talk(self, data, expect_close=False):
        """Sends raw bytes and returns what came back until the server went
        quiet (or closed)."""
        with socket.create_connection(("127.0.0.1", self.smtp_port), timeout=5) as s:
            greeting = s.recv(1000)
            self.assertEqual(greeting, b"220 VELKOR ESMTP Proxy ready\r\n")
            s.sendall(data)
            if expect_close:
                s.shutdown(socket.SHUT_WR)
            received = b""
            s.settimeout(1 if not expect_close else 5)
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    received += chunk
            except socket.timeout:
                pass
            return received

    # --- SMTP ---------------------------------------------------------

    @contextlib.contextmanager
    def smtp(self):
        # Closes without QUIT, so a test can check the QUIT reply itself.
        smtp = smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10)
        try:
            yield smtp
        finally:
            smtp.close()

    def test_smtplib_cram_md5_two_messages_in_one_session(self):
        with self.smtp() as smtp:
            smtp.ehlo("client.test")
            self.assertIn("CRAM-MD5", smtp.esmtp_features["auth"])
            # smtplib's own choice among the offered mechanisms.
            code, _ = smtp.login(USER, PASSWORD)
            self.assertEqual(code, 235)
            smtp.sendmail("user@example.test", ["fax@gateway.test"], FIRST)
            smtp.sendmail("user@example.test", ["fax@gateway.test"], SECOND)
            self.assertEqual(smtp.quit(),
                             (221, socket.gethostname().encode() + b" Service closing transmission channel"))
        self.assertEqual(self.spooled(), sorted([FIRST, SECOND]))
        self.assertEqual(self.leftovers(), [])

    def test_smtplib_login_and_wrong_passwords(self):
        for mechanism in ("CRAM-MD5", "LOGIN"):
            with self.subTest(mechanism=mechanism):
                with self.smtp() as smtp:
                    smtp.ehlo("client.test")
                    smtp.user, smtp.password = USER, "wrong"
                    handler = smtp.auth_cram_md5 if mechanism == "CRAM-MD5" else smtp.auth_login
                    with self.assertRaises(smtplib.SMTPAuthenticationError) as refused:
                        smtp.auth(mechanism, handler)
                    self.assertEqual(refused.exception.smtp_code, 535)
                    smtp.password = PASSWORD
                    code, _ = smtp.auth(mechanism, handler)
                    self.assertEqual(code, 235)

    def test_swaks_auth_login(self):
        result = subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", str(self.smtp_port), "--auth", "LOGIN",
             "--auth-user", USER, "--auth-password", PASSWORD, "--from", "user@example.test",
             "--to", "fax@gateway.test", "--header", "Subject: from swaks", "--body", ".dot\nbody"],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("235 2.0.0 OK Authenticated", result.stdout)
        mails = self.spooled()
        self.assertEqual(len(mails), 1)
        self.assertIn(b"Subject: from swaks\r\n", mails[0])
        self.assertIn(b"\r\n.dot\r\nbody\r\n", mails[0])

    def test_curl_as_smtp_client(self):
        message = os.path.join(self.box.home, "mail.eml")
        with open(message, "wb") as f:
            f.write(FIRST)
        result = subprocess.run(
            ["curl", "-sS", f"smtp://127.0.0.1:{self.smtp_port}", "--mail-from", "user@example.test",
             "--mail-rcpt", "fax@gateway.test", "--upload-file", message],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.spooled(), [FIRST])

    def test_sequence_errors_unknown_mechanism_and_quit(self):
        replies = self.talk(b"RCPT TO:<fax@gateway.test>\r\nAUTH FOO\r\nQUIT\r\n", expect_close=True)
        self.assertEqual(replies,
                         b"503 Bad sequence of commands\r\n"
                         b"504 5.7.4 Unrecognized authentication type.\r\n"
                         b"221 " + socket.gethostname().encode() +
                         b" Service closing transmission channel\r\n")

    def test_smtplib_context_manager_and_lf_only_mail(self):
        # smtplib's "with" block sends QUIT on leaving and raises unless it gets 221.
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as smtp:
            refused = smtp.sendmail("user@example.test", ["fax@gateway.test"], FIRST)
            self.assertEqual(refused, {})
        lf_only = b"Subject: lf\nline one\nline two"
        self.talk(b"MAIL FROM:<user@example.test>\r\nRCPT TO:<fax@gateway.test>\r\nDATA\r\n" + lf_only +
                  b"\r\n.\r\nQUIT\r\n", expect_close=True)
        self.assertEqual(self.spooled(), sorted([FIRST, b"Subject: lf\r\nline one\r\nline two\r\n"]))

    def test_split_segments_and_lf_only_lines(self):
        with socket.create_connection(("127.0.0.1", self.smtp_port), timeout=5) as s:
            s.recv(1000)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.sendall(b"NO")
            s.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                s.recv(1000)
            s.sendall(b"OP\r\n")
            s.settimeout(5)
            self.assertEqual(s.recv(1000), b"250\r\n")
            s.sendall(b"NOOP\n")
            s.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                s.recv(1000)
            s.sendall(b"\r")
            s.settimeout(5)
            self.assertEqual(s.recv(1000), b"250\r\n")

    def test_smuggled_endings_give_one_message(self):
        endings = [b"\n.\n", b"\n.\r\n", b"\r.\r\n", b"\r\n.\r", b"\r.\n", b"\r\n.\n"]
        for ending in endings:
            with self.subTest(ending=ending):
                shutil.rmtree(self.incoming, ignore_errors=True)
                self.talk(b"EHLO relay\r\nMAIL FROM:<user@example.test>\r\nRCPT TO:<fax@gateway.test>\r\n"
                          b"DATA\r\nFrom: user@example.test\r\n\r\nfirst" + ending +
                          b"MAIL FROM:<boss@example.test>\r\nRCPT TO:<fax@gateway.test>\r\nDATA\r\n"
                          b"From: boss@example.test\r\n\r\nsmuggled\r\n.\r\nQUIT\r\n", expect_close=True)
                mails = self.spooled()
                self.assertEqual(len(mails), 1)
                self.assertTrue(mails[0].startswith(b"From: user@example.test\r\n"))

    # --- POP3 ---------------------------------------------------------

    def test_poplib_list_retr_dele_quit(self):
        mails = {"fax_0A01.eml": FIRST, "fax_0A02.eml": SECOND}
        for name, data in mails.items():
            self.put_mail(name, data)
        pop = poplib.POP3("127.0.0.1", self.pop3_port, timeout=10)
        self.assertEqual(pop.getwelcome(), b"+OK VELKOR POP3 Server ready")
        pop.user(USER)
        self.assertEqual(pop.pass_(PASSWORD), b"+OK 2 Messages")
        count, total = pop.stat()
        self.assertEqual((count, total), (2, len(FIRST) + len(SECOND)))
        _, listing, _ = pop.list()
        self.assertEqual(listing, [b"1 %d" % len(FIRST), b"2 %d" % len(SECOND)])
        for number, data in ((1, FIRST), (2, SECOND)):
            _, lines, _ = pop.retr(number)
            self.assertEqual(b"\r\n".join(lines) + b"\r\n", data)
        _, uids, _ = pop.uidl()
        self.assertEqual([u.split(b" ")[0] for u in uids], [b"1", b"2"])
        self.assertEqual([u.split(b",S=")[1] for u in uids], [b"%d" % len(FIRST), b"%d" % len(SECOND)])
        ids = [u.split(b" ")[1].split(b",")[0] for u in uids]
        self.assertNotEqual(ids[0], ids[1])
        self.assertTrue(all(len(i) == 32 and not b"fax_" in i for i in ids), ids)
        second = poplib.POP3("127.0.0.1", self.pop3_port, timeout=10)
        second.user(USER)
        second.pass_(PASSWORD)
        self.assertEqual(second.uidl()[1], uids, "the same ids in every session")
        second.quit()
        pop.dele(1)
        self.assertTrue(os.path.exists(os.path.join(self.mailbox, "fax_0A01.eml")))
        pop.quit()
        self.assertEqual(sorted(os.listdir(self.mailbox)), ["fax_0A02.eml"])

    def test_poplib_wrong_password(self):
        pop = poplib.POP3("127.0.0.1", self.pop3_port, timeout=10)
        pop.user(USER)
        with self.assertRaises(poplib.error_proto):
            pop.pass_("wrong")
        pop.quit()

    def test_curl_pop3_list_and_retrieve(self):
        self.put_mail("fax_0B01.eml", FIRST)
        url = f"pop3://127.0.0.1:{self.pop3_port}/"
        listing = subprocess.run(["curl", "-sS", "-u", f"{USER}:{PASSWORD}", url],
                                 capture_output=True, timeout=30)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertEqual(listing.stdout, b"1 %d\r\n" % len(FIRST))
        mail = subprocess.run(["curl", "-sS", "-u", f"{USER}:{PASSWORD}", url + "1"],
                              capture_output=True, timeout=30)
        self.assertEqual(mail.returncode, 0, mail.stderr)
        self.assertEqual(mail.stdout, FIRST)

    @unittest.skipUnless(shutil.which("fetchmail"), "fetchmail is not installed")
    def test_fetchmail_empties_the_mailbox_byte_identical(self):
        mails = {"fax_0C01.eml": FIRST, "fax_0C02.eml": SECOND}
        for name, data in mails.items():
            self.put_mail(name, data)
        delivered = os.path.join(self.box.home, "delivered")
        os.makedirs(delivered)
        rc = os.path.join(self.box.home, "fetchmailrc")
        with open(rc, "w") as f:
            f.write(f'poll 127.0.0.1 protocol pop3 port {self.pop3_port} '
                    f'user "{USER}" password "{PASSWORD}" is "{USER}" here\n')
        os.chmod(rc, 0o600)
        # --all makes fetchmail use RETR (TOP is not offered); --invisible: no
        # Received line of its own; the MDA keeps each mail as it comes.
        result = subprocess.run(
            ["fetchmail", "-f", rc, "--nodetach", "--all", "--invisible", "--nosoftbounce", "--sslproto", "",
             "--mda",
             f"sh -c 'cat > {delivered}/$$.mail'", "--idfile", os.path.join(self.box.home, "ids")],
            capture_output=True, text=True, timeout=60, env=self.env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        got = []
        for path in glob.glob(os.path.join(delivered, "*.mail")):
            with open(path, "rb") as f:
                got.append(f.read())
        # fetchmail hands LF line ends to an MDA.
        expected = [m.replace(b"\r\n", b"\n") for m in (FIRST, SECOND)]
        self.assertEqual(sorted(got), sorted(expected))
        self.assertEqual(os.listdir(self.mailbox), [])


if __name__ == "__main__":
    unittest.main()
