"""The external mail accounts over TLS with real peers: the gateway collects
fax mails from a private Dovecot (UseProxy) and faxes them through faxsim;
pellsend delivers through an aiosmtpd smarthost that wants STARTTLS before
AUTH. Certificates come from an authority made for the test and are checked,
host name included."""

import glob
import os
import shutil
import socket
import sys
import threading
import unittest

from pellharness import (GATEWAY_KEY, PrivateDovecot, Sandbox, SmarthostPeer, free_port, make_test_ca,
                         wait_until)

try:
    import dbfread
except ImportError:  # Debian's python3-dbfread, when another python3 runs us
    sys.path.append("/usr/lib/python3/dist-packages")
    import dbfread

USERS_KEY = r"HKCU\Software\Harlund\VeredEvarod"
ANNA = "anna@example.com"


def fax_mail(number, subject):
    return ("From: Anna <%s>\r\nTo: %s@fax.local\r\nSubject: %s\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\nPlease call back.\r\n.\r\n..\r\n"
            % (ANNA, number, subject))


class DeleHoldingProxy:
    """Passes POP3 between the gateway and Dovecot, but while holding keeps
    the first DELE back (the gateway then waits for its answer): the moment
    between a mail safely spooled and its deletion on the server."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.holding = True
        self.dele_seen = threading.Event()
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
            self.sockets += [client, upstream]
            threading.Thread(target=self._pump, args=(upstream, client, False), daemon=True).start()
            threading.Thread(target=self._pump, args=(client, upstream, True), daemon=True).start()

    def _pump(self, source, sink, from_client):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if from_client and self.holding and b"dele " in data.lower():
                    self.dele_seen.set()
                    return
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def release(self):
        self.holding = False
        for s in self.sockets:
            s.close()
        self.sockets = []

    def close(self):
        self.listener.close()
        self.release()


@unittest.skipUnless(PrivateDovecot.available() and shutil.which("openssl"), "dovecot-pop3d or openssl missing")
class ExternalMailboxTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp, _ = self.box.use_free_listener_ports()
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.box.set_registry(USERS_KEY, "Recipients", "multi", ANNA + ": :Deckblatt:anna:pw:0")
        self.ca = make_test_ca(self.box.path("ca"), "mail:mail.test,127.0.0.1")
        make_test_ca(self.box.path("other"))
        self.dovecot = PrivateDovecot(self.box.path("dovecot"), os.path.join(self.ca, "mail.crt"),
                                      os.path.join(self.ca, "mail.key"))
        self.addCleanup(self.dovecot.stop)
        self.spool = os.path.join(self.box.data, "Harlund", "Velkor", "Spool")
        self.journal = os.path.join(self.box.data, "FRITZ!", "Fax", "FritzFax.dbf")
        self.activity_log = os.path.join(self.box.data, "Marrowgate", "activity.log")
        self.faxsim = self.box.start("faxsim", "--msn", "0409999")
        self.faxsim.wait_for_stderr("ready")

    def use_account(self, port, security, ca_file):
        for name, kind, value in (("UseProxy", "dword", 1), ("POP3Server", "sz", "127.0.0.1"),
                                  ("PortPOP3", "dword", port), ("POP3User", "sz", "fax"),
                                  ("POP3Password", "sz", "secret"), ("POP3Security", "sz", security),
                                  ("MailCAFile", "sz", ca_file)):
            self.box.set_registry(GATEWAY_KEY, name, kind, value)

    def start_gateway(self):
        gateway = self.box.start("pellgate", "--web-port", free_port())
        self.box.wait_for_port(self.smtp, process=gateway)
        return gateway

    def journal_numbers(self):
        if not os.path.exists(self.journal):
            return []
        return sorted(r["RUFNUMMER"] for r in dbfread.DBF(self.journal, encoding="cp1252", load=True)
                      if r["STATUS"] in ("2", "9"))

    def activity(self):
        try:
            with open(self.activity_log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def spooled(self):
        return glob.glob(os.path.join(self.spool, "Incomming", "*.eml"))

    def taken(self):
        try:
            with open(os.path.join(self.spool, "pop3-taken.txt")) as f:
                return [line for line in f.read().splitlines() if line]
        except FileNotFoundError:
            return []

    def test_three_fax_mails_over_stls_become_three_faxes_and_leave_the_mailbox(self):
        for i in range(3):
            self.dovecot.put_mail(fax_mail("040100%d" % i, "Fax %d" % i))
        self.use_account(self.dovecot.port, "starttls", os.path.join(self.ca, "ca.crt"))
        self.start_gateway()
        numbers = wait_until(lambda: len(self.journal_numbers()) >= 3 and self.journal_numbers(), 120,
                             "three faxes in the journal")
        self.assertEqual(["0401000", "0401001", "0401002"], numbers)
        wait_until(lambda: self.dovecot.mails_left() == 0, 30, "an empty mailbox")
        self.assertEqual([], self.taken())
        log = self.activity()
        for i in range(3):
            self.assertIn("Mail %s-Fax %d" % (ANNA, i), log)
        self.assertIn("TLS", self.dovecot.log())  # the logon came through STLS

    def test_unknown_authority_is_refused_and_the_mails_stay(self):
        for i in range(2):
            self.dovecot.put_mail(fax_mail("040200%d" % i, "Kept %d" % i))
        self.use_account(self.dovecot.tls_port, "tls", os.path.join(self.box.path("other"), "ca.crt"))
        self.start_gateway()
        refused = "TLS with 127.0.0.1:%d refused: certificate" % self.dovecot.tls_port
        wait_until(lambda: refused in self.activity(), 60, "the refusal in the activity list")
        self.assertIn("Connection to 127.0.0.1:%d failed" % self.dovecot.tls_port, self.activity())
        self.assertEqual(2, self.dovecot.mails_left())
        self.assertEqual([], self.journal_numbers())
        self.assertNotIn("Login: user=<fax>", self.dovecot.log())

    def test_kill_between_spooling_and_dele_does_not_fax_twice(self):
        for i in range(3):
            self.dovecot.put_mail(fax_mail("040300%d" % i, "Once %d" % i))
        proxy = DeleHoldingProxy(self.dovecot.port)
        self.addCleanup(proxy.close)
        self.use_account(proxy.port, "none", "")
        gateway = self.start_gateway()
        self.assertTrue(proxy.dele_seen.wait(60), "the gateway never sent DELE")
        # The first mail is on our disk and remembered, but still on the server.
        self.assertEqual(1, len(self.spooled()))
        self.assertEqual(1, len(self.taken()))
        self.assertEqual(3, self.dovecot.mails_left())
        gateway.popen.kill()
        gateway.popen.wait()
        proxy.release()

        self.start_gateway()
        wait_until(lambda: self.dovecot.mails_left() == 0 and not self.spooled()
                   and self.activity().count("Sending fax to") >= 3, 120, "every mail faxed and deleted")
        log = self.activity()
        for i in range(3):
            self.assertEqual(1, log.count("Sending fax to 040300%d" % i), log)
        numbers = wait_until(lambda: len(self.journal_numbers()) >= 3 and self.journal_numbers(), 120,
                             "three faxes in the journal")
        self.assertEqual(["0403000", "0403001", "0403002"], numbers)
        self.assertEqual([], self.taken())


@unittest.skipUnless(shutil.which("openssl"), "openssl missing")
class SmarthostTlsTest(unittest.TestCase):
    """pellsend hands a mail to the smarthost as the gateway does."""

    def setUp(self):
        self.box = Sandbox(self)
        self.ca = make_test_ca(self.box.path("ca"), "mail:mail.test,127.0.0.1")
        make_test_ca(self.box.path("other"))
        self.peer = SmarthostPeer(self.box.path("peer.log"))
        self.peer.start("--auth", "fax:secret", "--no-cram", "--tls-cert", os.path.join(self.ca, "mail.crt"),
                        "--tls-key", os.path.join(self.ca, "mail.key"))
        self.addCleanup(self.peer.stop)

    def send(self, ca_file):
        return self.box.run("pellsend", "--smarthost", "127.0.0.1:%d" % self.peer.port, "--user", "fax",
                            "--password", "secret", "--security", "starttls", "--ca", ca_file,
                            "--spool", self.box.path("spool"), "--helo", "gateway.test",
                            "--from", "fax@gateway.test", "--to", "anna@example.com",
                            input="Subject: Fax received\r\n\r\nOne page\r\n")

    def test_starttls_then_auth_with_the_certificate_checked(self):
        done = self.send(os.path.join(self.ca, "ca.crt"))
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual("delivered\n", done.stdout)
        [message] = self.peer.messages()
        self.assertTrue(message["tls"])
        self.assertEqual("LOGIN:fax", message["auth_user"])
        self.assertEqual(b"Subject: Fax received\r\n\r\nOne page\r\n", message["data"])

    def test_unknown_authority_keeps_the_mail_spooled(self):
        done = self.send(os.path.join(self.box.path("other"), "ca.crt"))
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertIn("spooled 1 mail(s) for a retry", done.stdout)
        self.assertIn("TLS with 127.0.0.1:%d refused: certificate" % self.peer.port, done.stderr)
        self.assertEqual([], self.peer.messages())
        self.assertEqual(1, len(glob.glob(os.path.join(self.box.path("spool"), "*.msg.mime"))))


if __name__ == "__main__":
    unittest.main()
