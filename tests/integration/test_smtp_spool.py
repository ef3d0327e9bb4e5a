"""Outgoing mail end to end with the real pellsend program: delivery through
an aiosmtpd smarthost with AUTH, a smarthost that is down (the mail waits in
the spool and survives until a later run), and a refused mail (the sender
gets a failure mail, itself delivered by a later run)."""
import os
import unittest

from pellharness import Sandbox, SmarthostPeer

MESSAGE = b"From: fax@gateway.test\nTo: user@example.test\nSubject: Fax received\n\nPage 1 of 1\n.dot line\n"


class SmtpSpoolTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.spool = self.box.path("spool")
        self.peer = SmarthostPeer(self.box.path("peer.log"))
        self.addCleanup(self.peer.stop)

    def start_peer(self, *options):
        self.peer.start("--auth", "fax:secret", *options)

    def pellsend(self, *args):
        return self.box.run("pellsend", "--smarthost", "127.0.0.1:%d" % self.peer.port, "--user", "fax",
                            "--password", "secret", "--helo", "gateway.test", "--spool", self.spool,
                            *args, input=MESSAGE.decode(), timeout=120)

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
        self.assertIn("delivered", run.stdout)
        [m] = self.peer.messages()
        self.assertEqual("CRAM-MD5:fax", m["auth_user"])
        self.assertEqual(["user@example.test"], m["rcpt_tos"])
        self.assertEqual(MESSAGE.replace(b"\n", b"\r\n"), m["data"])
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
        self.assertIn("loaded 1, attempted 1, waiting 0", run.stdout)
        [m] = self.peer.messages()
        self.assertEqual(MESSAGE.replace(b"\n", b"\r\n"), m["data"])
        self.assertEqual({}, self.spool_files())

    def test_refused_mail_comes_back_to_the_sender(self):
        self.start_peer("--reject-rcpt", "user@")
        run = self.pellsend("--from", "fax@gateway.test", "--to", "user@example.test")
        self.assertEqual(0, run.returncode, run.stderr)
        self.assertEqual([], self.peer.messages())
        [content] = self.spool_files().values()
        self.assertIn(b"From: \r\nTo: fax@gateway.test\r\n", content)
        self.assertIn(b"550 5.1.1 mailbox unavailable", content)

        run = self.pellsend("--flush")
        self.assertEqual(0, run.returncode, run.stdout + run.stderr)
        [bounce] = self.peer.messages()
        self.assertEqual("<>", bounce["mail_from"])  # the null reverse-path
        self.assertEqual(["fax@gateway.test"], bounce["rcpt_tos"])
        self.assertIn(b"Subject: Undelivered mail returned to sender\r\n", bounce["data"])
        self.assertIn(b"Content-Type: message/rfc822", bounce["data"])
        self.assertIn(MESSAGE.replace(b"\n", b"\r\n"), bounce["data"])
        self.assertEqual({}, self.spool_files())


if __name__ == "__main__":
    unittest.main()
