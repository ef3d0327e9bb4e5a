"""Who may use the running gateway's web interface: only a client with the
web secret, which only the gateway's owner can read. Requests without it,
from a foreign page, under a rebound host name, and from another local user
are refused; the address `pellgate --web-url` prints hands the secret to a
browser once; no answer carries a stored password; and a hundred open pages
do not keep Quit from being answered."""

import os
import pwd
import shutil
import socket
import stat
import subprocess
import unittest
import urllib.error
import urllib.request

from pellharness import GATEWAY_KEY, IMPORT_KEY, Sandbox, free_port, http_get, http_post, program_path, wait_until

PASSWORDS = ("Fax-Kennwort-anna-71", "Pop3-Kennwort-93", "Smtp-Kennwort-27")


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


class WebAccessTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.box.use_free_listener_ports()
        self.box.set_registry(IMPORT_KEY, "Recipients", "multi", "anna@example.org:555: :anna:%s:0" % PASSWORDS[0])
        self.box.set_registry(GATEWAY_KEY, "POP3Password", "sz", PASSWORDS[1])
        self.box.set_registry(GATEWAY_KEY, "SMTPPassword", "sz", PASSWORDS[2])
        self.port = free_port()
        self.gateway = self.box.start("pellgate", "--web-port", self.port)
        self.box.wait_for_port(self.port, process=self.gateway)
        self.secret_file = os.path.join(self.box.config, "pellgate", "web-secret")

    def assert_still_running(self):
        self.assertTrue(self.gateway.running(), self.gateway.stderr_text())
        self.assertEqual(200, self.box.web(self.port).get("/api/state")[0])

    def test_requests_without_the_secret_or_from_elsewhere_are_refused(self):
        web = self.box.web(self.port)
        cookie = web.cookie_header()
        own = "http://127.0.0.1:%d" % self.port
        action = {"X-Pellgate-Action": "web"}
        cases = [
            ("page without secret", "GET", "/", {}),
            ("script without secret", "GET", "/app.js", {}),
            ("state without secret", "GET", "/api/state", {}),
            ("quit without secret", "POST", "/api/quit", action),
            ("quit with a made-up cookie", "POST", "/api/quit",
             dict(action, Cookie="pellgate-%d=%s" % (self.port, "a" * 43))),
            ("quit from a foreign page", "POST", "/api/quit", dict(action, Cookie=cookie, Origin="http://evil.example")),
            ("quit under a rebound host name", "POST", "/api/quit",
             dict(action, Cookie=cookie, Origin="http://evil.example:%d" % self.port,
                  Host="evil.example:%d" % self.port)),
            ("state under a rebound host name", "GET", "/api/state",
             {"Cookie": cookie, "Host": "evil.example:%d" % self.port}),
        ]
        for name, method, path, headers in cases:
            with self.subTest(name):
                call = http_get if method == "GET" else http_post
                status, body = call(self.port, path, headers=headers)
                self.assertEqual(403, status, body)
                self.assertNotIn("btn-delete-log", body)
        # The same cookie with the page's own Origin is let in.
        self.assertEqual(200, http_get(self.port, "/api/state", headers={"Cookie": cookie, "Origin": own})[0])
        self.assert_still_running()

    def test_the_printed_address_hands_the_secret_to_the_browser_once(self):
        url = self.box.run("pellgate", "--web-port", self.port, "--web-url").stdout.strip()
        self.assertRegex(url, r"^http://127\.0\.0\.1:%d/\?token=[a-z2-9]{43}$" % self.port)
        self.assertEqual(stat.S_IMODE(os.stat(self.secret_file).st_mode), 0o600)
        opener = urllib.request.build_opener(NoRedirect)
        with self.assertRaises(urllib.error.HTTPError) as answer:
            opener.open(url, timeout=30)
        self.assertEqual(303, answer.exception.code)
        self.assertEqual("/", answer.exception.headers["Location"])
        cookie = answer.exception.headers["Set-Cookie"]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        self.assertEqual(200, http_get(self.port, "/", headers={"Cookie": cookie.split(";")[0]})[0])
        # The hand-over line on stderr names no secret when nobody watches a terminal.
        self.assertIn('"pellgate --web-url" prints', self.gateway.stderr_text())
        self.assertNotIn(url.split("token=")[1], self.gateway.stderr_text())

    def test_another_local_user_cannot_use_it(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to act as a second user")
        nobody = pwd.getpwnam("nobody")
        as_nobody = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
        # Even with the way to the file open, the file itself is the owner's alone.
        for path in (self.box.home, self.box.config, os.path.dirname(self.secret_file)):
            os.chmod(path, 0o711)
        for args in (["--quit"], ["--web-url"]):
            with self.subTest(args[0]):
                done = subprocess.run(as_nobody + [os.path.abspath(program_path("pellgate")), "--web-port", str(self.port)] + args,
                                      env=self.box.env, cwd="/", capture_output=True, text=True, timeout=30)
                self.assertEqual(1, done.returncode, done.stdout + done.stderr)
                self.assertIn("web secret %s: Permission denied" % self.secret_file, done.stderr)
                self.assertEqual("", done.stdout)
        self.assert_still_running()

    def test_no_answer_carries_a_stored_password(self):
        web = self.box.web(self.port)
        wait_until(lambda: "web interface on" in web.get("/api/state")[1], 30, "the start line")
        for path in ("/", "/app.js", "/style.css", "/api/state", "/api/texts", "/api/settings"):
            with self.subTest(path):
                status, body = web.get(path)
                self.assertEqual(200, status)
                for password in PASSWORDS:
                    self.assertNotIn(password, body)
        # The settings answer does carry the users and the password settings, only not their values.
        settings = web.get("/api/settings")[1]
        self.assertIn("anna@example.org", settings)
        self.assertIn('"SMTPPassword":true', settings)

    def test_a_hundred_open_pages_do_not_hold_up_quit(self):
        web = self.box.web(self.port)
        version = web.state()["version"]
        request = ("GET /api/state?wait=1&version=%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: %s\r\n\r\n"
                   % (version, self.port, web.cookie_header())).encode()
        pages = []
        try:
            for _ in range(100):
                page = socket.create_connection(("127.0.0.1", self.port), timeout=60)
                pages.append(page)
                page.sendall(request)
            done = self.box.run("pellgate", "--web-port", self.port, "--quit", timeout=60)
            self.assertEqual(0, done.returncode, done.stderr)
            self.assertEqual(0, self.gateway.wait_exit(timeout=30))
            # Every page the gateway had taken got its answer when it ended;
            # one still in the listen backlog at that moment is closed. None
            # hangs or gets an error.
            for page in pages:
                try:
                    answer = page.recv(64)
                except ConnectionResetError:
                    answer = b""
                self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 200"), answer)
        finally:
            for page in pages:
                page.close()


if __name__ == "__main__":
    unittest.main()
