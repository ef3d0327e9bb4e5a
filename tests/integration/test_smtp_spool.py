"""Outgoing mail end to end with the real pellsend program: delivery through
an aiosmtpd smarthost with AUTH, a smarthost that is down (the mail waits in
the spool and survives until a later run), and a refused mail (the sender
gets a failure mail, itself delivered by a later run)."""
import base64
import json
import os
import subprocess
import tempfile
import unittest

from pellharness import free_port, port_open, wait_until

BUILD = os.environ.get("PELL_BUILD_DIR", "build")
SOURCE = os.environ.get("PELL_SOURCE_DIR", ".")
PELLSEND = os.path.join(BUILD, "src", "mail", "pellsend")
PEER = os.path.join(SOURCE, "tests", "mail", "smtp_peer.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with Debian's python3-aiosmtpd

MESSAGE = b"From: fax@gateway.test\nTo: user@example.test\nSubject: Fax received\n\nPage 1 of 1\n.dot line\n"


def wait_until_listening(port, deadline_s=15):
    """True once 127.0.0.1:port accepts connections within the deadline."""
    try:
        return bool(wait_until(lambda: port_open(port), deadline_s, "port %d" % port))
    except TimeoutError:
        return False


class SmtpSpoolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        home = self.tmp.name
        self.env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                        XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_RUNTIME_DIR=os.path.join(home, "run"), TMPDIR=home)
        os.makedirs(self.env["XDG_RUNTIME_DIR"])
        self.spool = os.path.join(home, "spool")
        self.port = free_port()
        self.log = os.path.join(home, "peer.log")
        self.peer = None

    def tearDown(self):
        if self.peer:
            self.peer.terminate()
            self.peer.wait(10)
        self.tmp.cleanup()

    def start_peer(self, *options):
        self.peer = subprocess.Popen([SYSTEM_PYTHON, PEER, "--port", str(self.port), "--log", self.log,
                                      "--auth", "fax:secret", *options],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_until_listening(self.port), "smarthost did not start")

    def pellsend(self, *args, stdin=MESSAGE):
        return subprocess.run([PELLSEND, "--smarthost", f"127.0.0.1:{self.port}", "--user", "fax",
                               "--password", "secret", "--helo", "gateway.test", "--spool", self.spool,
                               *args], input=stdin, env=self.env, capture_output=True, timeout=120)

    def messages(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def spool_files(self):
        if not os.path.isdir(self.spool):
            return {}
        out = {}
        for name in os.listdir(self.spool):
            with open(os.path.join(self.spool, name), "rb") as f:
                out[name] = f.read()
        return out

    def test_delivered_through_smarthost_with_auth(self):
        self.start_peer()
        run = self.pellsend("--from", "fax@gateway.test", "--to", "user@example.test")
        self.assertEqual(0, run.returncode, run.stderr)
        self.assertIn(b"delivered", run.stdout)
        [m] = self.messages()
        self.assertEqual("CRAM-MD5:fax", m["auth_user"])
        self.assertEqual(["user@example.test"], m["rcpt_tos"])
        self.assertEqual(MESSAGE.replace(b"\n", b"\r\n"), base64.b64decode(m["data"]))
        self.assertEqual({}, self.spool_files())

    def test_smarthost_down_mail_waits_in_spool_until_a_later_run(self):
        run = self.pellsend("--from", "fax@gateway.test", "--to", "user@example.test")
        self.assertEqual(0, run.returncode, run.stderr)
        files = self.spool_files()
        self.assertEqual(1, len(files))
        [content] = files.values()
        self.assertIn(b"\r\nTries: 1\r\n", content)
        self.assertIn(b"To: user@example.test\r\n", content)
        self.assertTrue(content.endswith(MESSAGE))

        # A new process (the gateway restarted) finds it and, with the
        # smarthost back, delivers it.
        self.start_peer()
        run = self.pellsend("--flush")
        self.assertEqual(0, run.returncode, run.stdout + run.stderr)
        self.assertIn(b"loaded 1, attempted 1, waiting 0", run.stdout)
        [m] = self.messages()
        self.assertEqual(MESSAGE.replace(b"\n", b"\r\n"), base64.b64decode(m["data"]))
        self.assertEqual({}, self.spool_files())

    def test_refused_mail_comes_back_to_the_sender(self):
        self.start_peer("--reject-rcpt", "user@")
        run = self.pellsend("--from", "fax@gateway.test", "--to", "user@example.test")
        self.assertEqual(0, run.returncode, run.stderr)
        self.assertEqual([], self.messages())
        [content] = self.spool_files().values()
        self.assertIn(b"From: \r\nTo: fax@gateway.test\r\n", content)
        self.assertIn(b"550 5.1.1 mailbox unavailable", content)

        run = self.pellsend("--flush")
        self.assertEqual(0, run.returncode, run.stdout + run.stderr)
        [bounce] = self.messages()
        self.assertEqual("<>", bounce["mail_from"])  # the null reverse-path
        self.assertEqual(["fax@gateway.test"], bounce["rcpt_tos"])
        data = base64.b64decode(bounce["data"])
        self.assertIn(b"Subject: IDS_SENDSMTP_ERRSEND", data)
        self.assertIn(b"Content-Type: message/rfc822", data)
        self.assertIn(MESSAGE.replace(b"\n", b"\r\n"), data)
        self.assertEqual({}, self.spool_files())


if __name__ == "__main__":
    unittest.main()
