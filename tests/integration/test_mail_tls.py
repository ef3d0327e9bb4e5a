"""TLS on the gateway's SMTP and POP3 servers against clients on their usual
settings, trusting only the gateway's self-signed certificate: Python
smtplib (STARTTLS, SMTPS), poplib (STLS, POP3S), swaks -tls, curl pop3s and
pop3 with STLS, openssl s_client -starttls, fetchmail; each mail byte-exact.
Also the hostile cases that TLS, the limits and the sender policy are for."""
import glob
import os
import poplib
import re
import resource
import shutil
import smtplib
import socket
import ssl
import subprocess
import time
import unittest

from pellharness import Sandbox

BUILD = os.environ.get("PELL_BUILD_DIR", "build")
SERVERS = os.path.join(BUILD, "tests", "gateway", "servers", "mailservers")
USER, PASSWORD, ADDRESS = "localuser", "faxsecret", "localuser@localhost"

FIRST = (b"From: localuser@localhost\r\nTo: fax@gateway.test\r\nSubject: one\r\n\r\n"
         b"Page 1\r\n.leading dot\r\n..two dots\r\n.\r\nend\r\n")
SECOND = b"From: localuser@localhost\r\nTo: fax@gateway.test\r\nSubject: two\r\n\r\nsecond mail\r\n"


class TlsServersTest(unittest.TestCase):
    extra = []

    def setUp(self):
        self.box = Sandbox(self)
        self.env = self.box.env
        self.spool = self.box.path("spool")
        self.server = subprocess.Popen(
            [SERVERS, "--spool", self.spool, "--user", f"{USER}:{PASSWORD}"] + self.extra,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.env, text=True)
        ready = self.server.stdout.readline().split()
        self.assertEqual(ready[0], "ready", ready)
        fields = dict(word.split("=", 1) for word in ready[1:])
        self.smtp_port, self.pop3_port = int(fields["smtp"]), int(fields["pop3"])
        self.smtps_port, self.pop3s_port = int(fields["smtps"]), int(fields["pop3s"])
        self.cert = fields["cert"]
        self.context = ssl.create_default_context(cafile=self.cert)  # verifies name and chain
        self.incoming = os.path.join(self.spool, "Incomming")
        self.mailbox = os.path.join(self.spool, "Outgoing", USER)

    def tearDown(self):
        self.server.stdin.close()
        self.server.wait(30)
        self.server.stdout.close()

    def spooled(self):
        texts = []
        for path in glob.glob(os.path.join(self.incoming, "fax_*.eml")):
            with open(path, "rb") as f:
                texts.append(f.read())
        return sorted(texts)

    def put_mail(self, name, data):
        os.makedirs(self.mailbox, exist_ok=True)
        with open(os.path.join(self.mailbox, name), "wb") as f:
            f.write(data)

    def run_tool(self, *args, stdin=None):
        return subprocess.run(list(args), input=stdin, capture_output=True, timeout=60, env=self.env)


class TlsClientsTest(TlsServersTest):
    def test_smtplib_starttls_and_smtps_deliver_byte_exact(self):
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as smtp:
            smtp.ehlo()
            self.assertTrue(smtp.has_extn("starttls"))
            smtp.starttls(context=self.context)
            smtp.ehlo()
            self.assertFalse(smtp.has_extn("starttls"), "offered once only")
            smtp.login(USER, PASSWORD)
            smtp.sendmail(ADDRESS, ["fax@gateway.test"], FIRST)
        with smtplib.SMTP_SSL("127.0.0.1", self.smtps_port, timeout=10, context=self.context) as smtp:
            smtp.sendmail(ADDRESS, ["fax@gateway.test"], SECOND)
        self.assertEqual(self.spooled(), sorted([FIRST, SECOND]))

    def test_poplib_stls_and_pop3s_retrieve_byte_exact(self):
        self.put_mail("fax_0A01.eml", FIRST)
        self.put_mail("fax_0A02.eml", SECOND)
        pop = poplib.POP3("127.0.0.1", self.pop3_port, timeout=10)
        self.assertIn("STLS", pop.capa())
        pop.stls(context=self.context)
        self.assertNotIn("STLS", pop.capa())
        pop.user(USER)
        pop.pass_(PASSWORD)
        self.assertEqual(b"\r\n".join(pop.retr(1)[1]) + b"\r\n", FIRST)
        _, top, _ = pop.top(2, 0)
        self.assertEqual(b"\r\n".join(top) + b"\r\n", SECOND.split(b"\r\n\r\n")[0] + b"\r\n\r\n")
        pop.quit()
        pops = poplib.POP3_SSL("127.0.0.1", self.pop3s_port, timeout=10, context=self.context)
        pops.user(USER)
        pops.pass_(PASSWORD)
        self.assertEqual(b"\r\n".join(pops.retr(2)[1]) + b"\r\n", SECOND)
        pops.quit()

    def test_swaks_tls(self):
        result = self.run_tool("swaks", "--server", "127.0.0.1", "--port", str(self.smtp_port), "-tls",
                               "--auth", "LOGIN", "--auth-user", USER, "--auth-password", PASSWORD,
                               "--from", ADDRESS, "--to", "fax@gateway.test", "--header", "Subject: tls",
                               "--body", "over tls")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(b"TLS started", result.stdout)
        self.assertIn(b"<~  221 ", result.stdout)
        mails = self.spooled()
        self.assertEqual(len(mails), 1)
        self.assertIn(b"\r\n\r\nover tls\r\n", mails[0])

    def test_curl_pop3s_and_pop3_with_stls(self):
        self.put_mail("fax_0B01.eml", FIRST)
        for url, extra in ((f"pop3s://127.0.0.1:{self.pop3s_port}/1", []),
                           (f"pop3://127.0.0.1:{self.pop3_port}/1", ["--ssl-reqd"])):
            with self.subTest(url=url):
                result = self.run_tool("curl", "-sS", "--cacert", self.cert, "-u", f"{USER}:{PASSWORD}",
                                       *extra, url)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, FIRST)

    def test_openssl_s_client_starttls_verifies_the_certificate(self):
        for protocol, port, command, answer in (
                ("smtp", self.smtp_port, b"QUIT\n", socket.gethostname().encode() + b" Service closing"),
                ("pop3", self.pop3_port, b"QUIT\n", b"+OK\r\n")):
            with self.subTest(protocol=protocol):
                result = self.run_tool("openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-starttls",
                                       protocol, "-CAfile", self.cert, "-verify_return_error",
                                       "-verify_ip", "127.0.0.1", "-crlf", "-ign_eof", stdin=command)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(b"Verify return code: 0 (ok)", result.stdout)
                self.assertRegex(result.stdout, rb"Protocol *: TLSv1\.[23]")
                self.assertIn(answer, result.stdout)

    @unittest.skipUnless(shutil.which("fetchmail"), "fetchmail is not installed")
    def test_fetchmail_on_its_defaults_over_tls(self):
        # fetchmail's defaults: CAPA, STLS when offered, certificate checked
        # (here against the gateway's own file, by the name "localhost" it
        # carries), TOP/UIDL as it likes.
        self.put_mail("fax_0D01.eml", FIRST)
        self.put_mail("fax_0D02.eml", SECOND)
        delivered = os.path.join(self.box.home, "delivered")
        os.makedirs(delivered)
        rc = os.path.join(self.box.home, "fetchmailrc")
        with open(rc, "w") as f:
            f.write(f'poll localhost protocol pop3 port {self.pop3_port} '
                    f'user "{USER}" password "{PASSWORD}" is "{USER}" here '
                    f'sslcertfile "{self.cert}" mda "sh -c \'cat > {delivered}/$$.mail\'"\n')
        os.chmod(rc, 0o600)
        result = subprocess.run(["fetchmail", "-f", rc, "--nodetach", "-v"],
                                capture_output=True, text=True, timeout=60, env=self.env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout + result.stderr, r"TLSv1\.[23]")
        got = []
        for path in glob.glob(os.path.join(delivered, "*.mail")):
            with open(path, "rb") as f:
                got.append(f.read())
        # fetchmail puts its own Received: field in front of each mail.
        self.assertEqual(len(got), 2)
        for mail in got:
            self.assertTrue(mail.startswith(b"Received: "), mail)
        expected = [m.replace(b"\r\n", b"\n") for m in (FIRST, SECOND)]
        self.assertEqual(sorted(m[m.index(b"\nFrom: ") + 1:] for m in got), sorted(expected))

    def test_commands_pipelined_behind_starttls_are_dropped(self):
        # RFC 3207 5: what came in the clear after STARTTLS must not be
        # taken as a command once TLS runs.
        with socket.create_connection(("127.0.0.1", self.smtp_port), timeout=10) as raw:
            raw.recv(1000)
            raw.sendall(b"STARTTLS\r\nMAIL FROM:<injected@example.test>\r\n")
            reply = b""
            while not reply.endswith(b"\r\n"):
                reply += raw.recv(1)
            self.assertEqual(reply, b"220 2.0.0 Ready to start TLS\r\n")
            with self.context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                tls.sendall(b"RCPT TO:<fax@gateway.test>\r\n")
                self.assertEqual(tls.recv(1000), b"503 Bad sequence of commands\r\n")


class Pop3From(poplib.POP3):
    """poplib from another loopback address, as from another host."""
    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout, source_address=("127.0.0.2", 0))


class HostileClientsTest(TlsServersTest):
    def test_many_wrong_passwords_slow_down_and_close(self):
        # A guesser's connection ends after a few tries, and each new try
        # from its address waits longer; the owner elsewhere gets in at once.
        waits = []
        pop = poplib.POP3("127.0.0.1", self.pop3_port, timeout=60)
        pop.user(USER)
        refused = 0
        for i in range(5000):
            start = time.monotonic()
            try:
                pop.pass_(f"guess{i}")
            except poplib.error_proto as error:
                if b"EOF" in str(error).encode():
                    break  # the server closed
                refused += 1
                waits.append(time.monotonic() - start)
            except OSError:
                break  # closed while our next line was on its way
        self.assertEqual(refused, 3, "closed after three failures")
        # A new connection from the same address pays for all of them.
        again = poplib.POP3("127.0.0.1", self.pop3_port, timeout=60)
        again.user(USER)
        start = time.monotonic()
        with self.assertRaises(poplib.error_proto):
            again.pass_("guess again")
        waits.append(time.monotonic() - start)
        self.assertLess(waits[0], 1.0)
        self.assertTrue(all(later > earlier for earlier, later in zip(waits, waits[1:])), waits)
        self.assertGreater(waits[-1], 6.0)
        owner = Pop3From("127.0.0.1", self.pop3_port, timeout=10)
        owner.user(USER)
        start = time.monotonic()
        self.assertEqual(owner.pass_(PASSWORD), b"+OK 0 Messages")
        self.assertLess(time.monotonic() - start, 1.0)
        owner.quit()

    def test_eleventh_connection_from_one_address_is_refused(self):
        held = [socket.create_connection(("127.0.0.1", self.smtp_port), timeout=10) for _ in range(10)]
        try:
            for s in held:
                self.assertTrue(s.recv(100).startswith(b"220 "))
            with socket.create_connection(("127.0.0.1", self.smtp_port), timeout=10) as extra:
                self.assertTrue(extra.recv(200).startswith(b"421 "))
                self.assertEqual(extra.recv(200), b"", "and closed")
            with socket.create_connection(("127.0.0.1", self.smtp_port), timeout=10,
                                          source_address=("127.0.0.3", 0)) as other:
                self.assertTrue(other.recv(100).startswith(b"220 "))
        finally:
            for s in held:
                s.close()

class SenderPolicyTest(TlsServersTest):
    extra = ["--set", "RequireAuth=1", "--set", "AllowedNetworks=127.0.0.1/32"]

    def test_other_networks_get_554_and_auth_is_required(self):
        with socket.create_connection(("127.0.0.1", self.smtp_port), timeout=10,
                                      source_address=("127.0.0.2", 0)) as outside:
            self.assertTrue(outside.recv(200).startswith(b"554 5.7.1 "))
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as smtp:
            smtp.starttls(context=self.context)
            with self.assertRaises(smtplib.SMTPSenderRefused) as before:
                smtp.sendmail(ADDRESS, ["fax@gateway.test"], FIRST)
            self.assertEqual(before.exception.smtp_code, 530)
            smtp.login(USER, PASSWORD)
            with self.assertRaises(smtplib.SMTPSenderRefused) as other:
                smtp.sendmail("boss@example.test", ["fax@gateway.test"], FIRST)
            self.assertEqual(other.exception.smtp_code, 550)
            forged = FIRST.replace(b"From: localuser@localhost", b"From: boss@example.test")
            with self.assertRaises(smtplib.SMTPDataError) as header:
                smtp.sendmail(ADDRESS, ["fax@gateway.test"], forged)
            self.assertEqual(header.exception.smtp_code, 550)
            smtp.sendmail(ADDRESS, ["fax@gateway.test"], FIRST)
        self.assertEqual(self.spooled(), [FIRST])


if __name__ == "__main__":
    unittest.main()
