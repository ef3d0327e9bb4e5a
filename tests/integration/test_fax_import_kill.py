"""kill -9 of the real gateway while it imports a large journal, then a
restart: every record is filed once (counted with pellstore), every sender
still gets the outcome notice of a finished fax and every user the forward
of a received one. Repeats are allowed for the one mail in flight at the
kill, losses never.

The journal is made by `faxsim burst`: 800 finished sent faxes whose
senders wait in the gateway's fax queue, then 1200 received faxes for the
MSN of two users. The gateway is killed once during the sent faxes and once
during the received ones."""

import json
import os
import re
import signal
import struct
import unittest

from pellharness import IMPORT_KEY, Sandbox, WebSession, free_port, wait_until

ANNA = "anna@example.com"
BERT = "bert@example.com"
CARL = "carl@example.com"
SENT = 800
RECEIVED = 1200


def counted(text):
    data = text.encode("latin-1")
    assert len(data) < 255
    return bytes([len(data)]) + data


class FaxImportKillTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)
        self.box.use_free_listener_ports()
        self.box.set_registry(IMPORT_KEY, "Recipients", "multi",
                              ANNA + ":555: :anna:pw:0", BERT + ":555: :bert:pw:0", CARL + ":777: :carl:pw:0")
        self.spool = os.path.join(self.box.data, "Harlund", "Velkor", "Spool")
        marrowgate = os.path.join(self.box.data, "Marrowgate")
        self.activity_log = os.path.join(marrowgate, "activity.log")
        self.queue = os.path.join(marrowgate, "faxqueue.dat")

        document = self.box.path("doc.txt")
        with open(document, "w") as f:
            f.write("Seite 1\n" * 200)
        for args in (["--from", "0408000", "--msn", "0409999", "--count", SENT, "--sent"],
                     ["--from", "0406000", "--msn", "040555", "--count", RECEIVED]):
            done = self.box.run("faxsim", "burst", *args, document, timeout=300)
            self.assertEqual(0, done.returncode, done.stderr)

        # carl printed every sent fax: the queue names each document.
        os.makedirs(marrowgate, exist_ok=True)
        with open(self.queue, "wb") as f:
            f.write(struct.pack("<I", SENT))
            for i in range(SENT):
                f.write(counted("/spool/job/burst%d.txt" % i) + counted(CARL))
        self.web = free_port()

    def start_gateway(self):
        gateway = self.box.start("pellgate", "--web-port", self.web)
        self.box.wait_for_port(self.web, 60, process=gateway)
        self.session = WebSession(self.box, self.web)
        return gateway

    def fax_count(self, gateway):
        if not gateway.running():
            raise AssertionError("pellgate exited:\n" + gateway.stderr_text())
        return self.session.state()["faxCount"]

    def mails(self, alias):
        """The texts of the mails in a local mailbox (whole files only)."""
        directory = os.path.join(self.spool, "Outgoing", alias)
        try:
            names = [n for n in os.listdir(directory) if n.endswith(".eml")]
        except FileNotFoundError:
            return []
        texts = []
        for name in names:
            with open(os.path.join(directory, name), encoding="latin-1", newline="") as f:
                texts.append(f.read())
        return texts

    def mail_count(self, alias):
        try:
            return sum(1 for n in os.listdir(os.path.join(self.spool, "Outgoing", alias)) if n.endswith(".eml"))
        except FileNotFoundError:
            return 0

    def kill_when(self, gateway, alias, count, what):
        wait_until(lambda: self.mail_count(alias) >= count, 300, what)
        gateway.signal(signal.SIGKILL)
        gateway.wait_exit()

    def subjects(self, folder):
        done = self.box.run("pellstore", "--json", "contents", folder, "PR_SUBJECT", timeout=120)
        self.assertEqual(0, done.returncode, done.stderr)
        return [row["PR_SUBJECT"] for row in json.loads(done.stdout)["rows"]]

    def values(self, texts, field):
        return [m.group(1).strip() for text in texts for m in [re.search(r"\r\n%s = ([^\r]*)\r\n" % field, text)] if m]

    def test_a_killed_import_files_each_record_once_and_loses_no_mail(self):
        gateway = self.start_gateway()
        self.kill_when(gateway, "carl", SENT // 3, "a third of the outcome notices")
        self.assertLess(self.mail_count("carl"), SENT, "the kill came after the sent faxes")

        gateway = self.start_gateway()
        self.kill_when(gateway, "anna", RECEIVED // 3, "a third of the forwards")
        self.assertLess(self.mail_count("anna"), RECEIVED, "the kill came after the received faxes")

        gateway = self.start_gateway()
        wait_until(lambda: self.fax_count(gateway) == str(SENT + RECEIVED), 300,
                   "the import over the whole journal")

        # Each record filed once: every subject names its own number. (The gateway
        # runs in English here, so its folders have the English names.)
        sent = self.subjects("Fax/Outgoing")
        received = self.subjects("Fax/Incomming")
        self.assertEqual(SENT, len(sent))
        self.assertEqual(SENT, len(set(sent)), "a sent fax filed twice")
        self.assertEqual(RECEIVED, len(received))
        self.assertEqual(RECEIVED, len(set(received)), "a received fax filed twice")

        # Every notice and forward arrived; at most the one in flight at each
        # kill came twice.
        notices = self.mails("carl")
        self.assertEqual({"burst%d.txt" % i for i in range(SENT)}, set(self.values(notices, "KOMMENTAR")))
        self.assertLessEqual(len(notices), SENT + 1)
        callers = {"040%d" % (6000 + i) for i in range(RECEIVED)}
        for alias in ("anna", "bert"):
            forwards = self.mails(alias)
            self.assertEqual(callers, set(self.values(forwards, "RUFNUMMER")), alias)
            self.assertLessEqual(len(forwards), RECEIVED + 1, alias)
        with open(self.queue, "rb") as f:
            self.assertEqual(0, struct.unpack("<I", f.read(4))[0], "the queue still names senders")
        with open(self.activity_log, encoding="utf-8", errors="replace") as f:
            self.assertNotIn("Crash in", f.read())


if __name__ == "__main__":
    unittest.main()
