"""pellgate as a daemon: web interface on loopback, activity lines, the
command-line actions reaching the running daemon, and a clean end on SIGTERM."""

import json
import os
import poplib
import re
import shutil
import smtplib
import socket
import ssl
import subprocess
import unittest

from pellharness import GATEWAY_KEY, Sandbox, free_port, wait_until


def activity_texts(web):
    return [line["text"] for line in web.state()["lines"]]


class RunningGatewayTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.smtp_port, self.pop3_port = self.box.use_free_listener_ports()
        self.port = free_port()
        self.gateway = self.box.start("pellgate", env={"PELL_WEB_PORT": str(self.port)})
        self.box.wait_for_port(self.port, process=self.gateway)
        self.web = self.box.web(self.port)

    def action(self, *args):
        return self.box.run("pellgate", "--web-port", self.port, *args)

    def test_web_interface_answers_on_loopback(self):
        status, page = self.web.get("/")
        self.assertEqual(200, status)
        self.assertIn('id="btn-delete-log"', page)
        # The page answers as soon as it listens; the start line follows at once.
        wait_until(lambda: "web interface on http://127.0.0.1:%d/" % self.port in "\n".join(activity_texts(self.web)),
                   10, "the start line")
        self.assertEqual("0", self.web.state()["faxCount"])

    def test_web_interface_is_not_reachable_from_other_addresses(self):
        # Bound to 127.0.0.1 only: another local address of the machine gets nothing.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.connect(("192.0.2.1", 9))  # no packet is sent; picks an outward address if any
            outward = probe.getsockname()[0]
        if outward.startswith("127.") or outward == "0.0.0.0":
            self.skipTest("this machine has no non-loopback address")
        with self.assertRaises(OSError):
            socket.create_connection((outward, self.port), timeout=2).close()

    def test_the_smtp_listener_is_started_on_its_setting(self):
        self.box.wait_for_port(self.smtp_port, process=self.gateway)
        with socket.create_connection(("127.0.0.1", self.smtp_port), timeout=10) as smtp:
            self.assertTrue(smtp.makefile("rb").readline().startswith(b"220"))

    def test_first_start_tells_password_and_fingerprint_and_mail_goes_over_tls(self):
        # The gateway on its embedded defaults: the owner learns the first
        # user's password and the certificate's fingerprint, and clients on
        # their defaults use both over TLS.
        lines = "\n".join(wait_until(
            lambda: [t for t in activity_texts(self.web) if t.startswith("TLS certificate")] and
            activity_texts(self.web), 30, "the certificate lines"))
        made = re.search(r"TLS: made a self-signed certificate (\S+) .*\nTLS certificate SHA-256 fingerprint "
                         r"([0-9A-F:]{95})$", lines, re.M)
        self.assertTrue(made, lines)
        cert, fingerprint = made.group(1), made.group(2)
        shown = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"],
                               capture_output=True, text=True).stdout
        self.assertEqual(shown.strip().split("=")[1], fingerprint, "README's way to compare it")
        password = re.search(r'Fax user "localuser" \(fax@localhost\) was created with the password (\w{12}) ',
                             "\n".join(self.web.state()["notices"])).group(1)

        context = ssl.create_default_context(cafile=cert)
        self.box.wait_for_port(self.smtp_port, process=self.gateway)
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as smtp:
            smtp.starttls(context=context)
            smtp.login("localuser", password)
            smtp.sendmail("fax@localhost", ["0401234@fax.local"], b"From: fax@localhost\r\n\r\nhello\r\n")
        pop = poplib.POP3("127.0.0.1", self.pop3_port, timeout=30)
        pop.stls(context=context)
        pop.user("localuser")
        self.assertEqual(pop.pass_(password), b"+OK 0 Messages")
        pop.quit()

        if not shutil.which("fetchmail"):
            return
        mailbox = os.path.join(self.box.data, "Harlund", "Velkor", "Spool", "Outgoing", "localuser")
        os.makedirs(mailbox, exist_ok=True)
        received = b"From: fax@localhost\r\nSubject: Fax received\r\n\r\nyour fax\r\n"
        with open(os.path.join(mailbox, "fax_0001.eml"), "wb") as f:
            f.write(received)
        delivered = os.path.join(self.box.home, "delivered.mail")
        rc = os.path.join(self.box.home, "fetchmailrc")
        with open(rc, "w") as f:
            f.write(f'poll localhost protocol pop3 port {self.pop3_port} user "localuser" password "{password}" '
                    f'is "localuser" here sslcertfile "{cert}" mda "sh -c \'cat > {delivered}\'"\n')
        os.chmod(rc, 0o600)
        done = subprocess.run(["fetchmail", "-f", rc, "--nodetach", "-v"], capture_output=True, text=True,
                              timeout=60, env=self.box.env)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertRegex(done.stdout + done.stderr, r"TLSv1\.[23]")
        with open(delivered, "rb") as f:
            self.assertTrue(f.read().endswith(received.replace(b"\r\n", b"\n")))

    def test_a_missing_fax_printer_is_a_notice_not_a_blocking_box(self):
        current = self.web.state()
        self.assertIn("No FRITZ fax printer found, probably FRIZ FAX is not installed.", current["notices"])
        self.assertIn("No FRITZ fax printer found, probably FRIZ FAX is not installed.",
                      [line["text"] for line in current["lines"]])

    def test_import_now_from_the_command_line_shows_and_is_logged(self):
        done = self.action("--import-now")
        self.assertEqual(0, done.returncode, done.stderr)
        wait_until(lambda: "Import now requested" in activity_texts(self.web), 30, "the import line")
        log_file = os.path.join(self.box.data, "Marrowgate", "activity.log")
        self.box.wait_for_file(log_file, contains="Import now requested")
        self.gateway.wait_for_stderr("Import now requested")

    def test_delete_log_from_the_command_line_empties_the_list(self):
        self.assertEqual(0, self.action("--import-now").returncode)
        # The import's word on the missing fax journal is its last line here
        # (told once): after it, nothing adds lines behind the deletion.
        wait_until(lambda: any("kann nicht geöffnet werden" in t for t in activity_texts(self.web)), 30,
                   "the import's line")
        done = self.action("--delete-log")
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual([], activity_texts(self.web))
        # The file keeps what the list showed.
        with open(os.path.join(self.box.data, "Marrowgate", "activity.log"), encoding="utf-8") as f:
            self.assertIn("Import now requested", f.read())

    def test_sigterm_ends_the_daemon_with_exit_code_0(self):
        self.assertEqual(0, self.gateway.terminate_and_wait(timeout=12))

    def test_quit_from_the_command_line_ends_the_daemon(self):
        done = self.action("--quit")
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual(0, self.gateway.wait_exit(timeout=12))

    def test_sigint_ends_it_like_quit(self):
        import signal
        self.gateway.signal(signal.SIGINT)
        self.assertEqual(0, self.gateway.wait_exit(timeout=12))


class GatewayStartTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.box.use_free_listener_ports()

    def test_a_busy_web_port_fails_the_start_with_the_crash_line(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            gateway = self.box.start("pellgate", "--web-port", port)
            code = gateway.wait_exit(timeout=20)
        self.assertNotEqual(0, code)
        self.assertRegex(gateway.stderr_text(), r"Crash in OnInitDialog Line \d+\n")
        self.assertIn("cannot listen on 127.0.0.1:%d" % port, gateway.stderr_text())

    def test_the_web_port_setting_is_used_when_nothing_else_is_given(self):
        port = free_port()
        self.box.set_registry(GATEWAY_KEY, "WebPort", "dword", port)
        gateway = self.box.start("pellgate")
        self.box.wait_for_port(port, process=gateway)
        done = self.box.run("pellgate", "--quit")  # the command line finds it the same way
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual(0, gateway.wait_exit(timeout=12))

    def test_a_german_locale_gives_german_activity_lines(self):
        port = free_port()
        gateway = self.box.start("pellgate", "--web-port", port, env={"LANG": "de_DE.UTF-8"})
        self.box.wait_for_port(port, process=gateway)
        texts = activity_texts(self.box.web(port))
        self.assertTrue(any(t.startswith("Pellgate gestartet") for t in texts), texts)
        self.assertTrue(any(t.startswith("Drucker FRITZfax wurde nicht gefunden!") for t in texts), texts)

    def test_actions_without_a_running_daemon_say_so(self):
        secret = os.path.join(self.box.config, "pellgate", "web-secret")
        cases = [
            # No gateway has run as this user: there is no secret to send.
            ("never ran", "web secret %s: No such file or directory" % secret),
            ("ran before", "no gateway answers on 127.0.0.1:"),
        ]
        for name, message in cases:
            with self.subTest(name):
                done = self.box.run("pellgate", "--web-port", free_port(), "--import-now")
                self.assertEqual(1, done.returncode)
                self.assertIn(message, done.stderr)
                self.assertEqual(0, self.box.run("pellgate", "--web-url").returncode)  # makes the secret

    def test_a_bad_command_line_is_refused(self):
        for args in (["--web-port", "http"], ["--frobnicate"], ["--quit", "--import-now"]):
            with self.subTest(args=args):
                done = self.box.run("pellgate", *args)
                self.assertEqual(2, done.returncode)
                self.assertIn("usage: pellgate", done.stderr)

    def test_check_config_names_what_the_gateway_cannot_work_with(self):
        faxsim = self.box.start("faxsim")  # installs the fax printer the check looks for
        faxsim.wait_for_stderr("ready")
        # A check only reads: the first fax user and its password are made by
        # the first real start, where the owner is shown them.
        for _ in range(2):
            done = self.box.run("pellgate", "--check-config")
            self.assertEqual((0, "configuration OK\n"), (done.returncode, done.stdout), done.stderr)

        self.box.set_registry(GATEWAY_KEY, "ProxySMTP", "dword", 70000)
        self.box.set_registry(GATEWAY_KEY, "ProxyPOP3", "dword", 20110)
        done = self.box.run("pellgate", "--check-config")
        self.assertEqual(1, done.returncode)
        self.assertIn("ProxySMTP 70000 is not a TCP port", done.stdout)


if __name__ == "__main__":
    unittest.main()
