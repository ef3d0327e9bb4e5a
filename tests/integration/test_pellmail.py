"""The mail client pellmail over the mail store, with the transport plug-in
loaded the way a spooler loads it: its path from MAPISVC.INF, dlopen in the
client's own process. Each test runs in a throw-away HOME."""

import os
import unittest

from pellharness import SmarthostPeer, Sandbox, free_port

ACCEPT_DEFAULTS = "\n\n\n\n\n\no\n"  # six empty answers keep the defaults, then OK


class PellmailTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox(self)

    def pellmail(self, *args, input="", ok=True):
        done = self.box.run("pellmail", *args, input=input)
        if ok and done.returncode != 0:
            self.fail("pellmail %s: %d\n%s%s" % (" ".join(args), done.returncode, done.stdout, done.stderr))
        return done

    def set_up_profile(self, port):
        self.pellmail("profile", "create", "Anna")
        self.pellmail("register")
        self.pellmail("service", "add", input=ACCEPT_DEFAULTS)
        self.pellmail("service", "configure", "--port", str(port), "--reply-to", "fax@localhost")

    def test_service_list_names_the_library_the_spooler_loads(self):
        self.set_up_profile(free_port())
        with open(os.path.join(self.box.config, "pellmapi", "system", "MAPISVC.INF"), "rb") as f:
            system_copy = f.read()
        self.assertTrue(system_copy.startswith(b"[Services]\r\nXPPELL=VELKOR Transport\r\n"), system_copy)
        library = [line.split(b"=", 1)[1] for line in system_copy.split(b"\r\n")
                   if line.startswith(b"PR_PROVIDER_DLL_NAME=")]
        self.assertEqual(1, len(library))
        self.assertTrue(os.path.isabs(library[0].decode()) and os.path.exists(library[0].decode()))
        # The subsystem's copy sits beside the stores, as the original's beside its store provider.
        with open(os.path.join(self.box.data, "pellgate", "mapi", "MAPISVC.INF"), "rb") as f:
            self.assertEqual(system_copy, f.read())

        status = self.pellmail("status")
        rows = [line.split("\t") for line in status.stdout.splitlines()[1:]]
        self.assertIn(["VELKOR Transport", "online", "0x00300001"], rows)

    def test_form_in_german_and_cancel_keeps_the_settings(self):
        self.set_up_profile(2525)
        shown = self.pellmail("--lang", "de", "service", "configure", input="gw9\n\n\n\n\n\na\n")
        self.assertIn("Anmeldung am Proxy-Konto", shown.stdout)
        self.assertIn("Antworten senden an folgende E-Mail-Adresse [fax@localhost]", shown.stdout)
        self.assertIn("Port [2525]", shown.stdout)
        # Read-only shows the values and asks nothing but OK/Cancel.
        again = self.pellmail("service", "configure", "--read-only", input="o\n")
        self.assertIn("Server: localhost", again.stdout)
        self.assertIn("(read-only)", again.stdout)

    def test_a_service_left_without_settings_says_so_and_configure_mends_it(self):
        self.pellmail("profile", "create", "Anna")
        self.pellmail("register")
        added = self.pellmail("service", "add", input="")  # end of input: Cancel, nothing stored
        self.assertIn("has no settings yet and cannot send; run: pellmail service configure", added.stderr)
        missing = ("VELKOR Transport: the transport is not configured: the service has no server, port, "
                   "user name, password, your e-mail address, e-mail address of the fax mailbox stored")
        # Whatever logs on says which settings are missing.
        for args in (("status",), ("send", "--to", "FAX:0401111", "--subject", "Angebot", "--body", "Text")):
            with self.subTest(args=args):
                done = self.pellmail(*args, ok=False)
                self.assertEqual(1, done.returncode)
                self.assertIn(missing, done.stderr)
        # The report in the Inbox says it too, beside the recipient.
        self.assertIn(missing, self.pellmail("list", "inbox", "--full").stdout)
        cancelled = self.pellmail("service", "configure", input="c\n", ok=False)
        self.assertEqual(1, cancelled.returncode)
        self.assertIn("has no settings yet", cancelled.stderr)

        # One setting given: the others take the defaults the form shows.
        peer = SmarthostPeer(self.box.path("peer.log")).start()
        self.addCleanup(peer.stop)
        configured = self.pellmail("service", "configure", "--port", str(peer.port))
        self.assertEqual("", configured.stderr)
        self.assertIn("localhost", self.pellmail("service", "configure", "--read-only", input="o\n").stdout)
        self.assertIn("VELKOR Transport\tonline", self.pellmail("status").stdout)
        self.pellmail("send", "--to", "FAX:0402222", "--subject", "Angebot", "--body", "Text")
        sent = peer.messages()
        self.assertEqual(1, len(sent))
        self.assertEqual(["fax@localhost"], sent[0]["rcpt_tos"])
        self.assertIn(b"X-Faxrecip: 0402222", sent[0]["data"])

    def test_bad_input_is_refused_before_anything_is_stored(self):
        self.set_up_profile(free_port())
        cases = [
            (("send", "--to", "0401234", "--body", "x"), "is not TYPE:ADDRESS"),
            (("send", "--to", "FAX:0401234", "--attach", "/nonexistent/file.pdf"), "cannot read the attachment"),
            (("service", "configure", "--port", "70000"), "is not a port number"),
            (("send", "--body", "x"), "at least one --to"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.pellmail(*args, ok=False)
                self.assertNotEqual(0, done.returncode)
                self.assertIn(message, done.stderr)
        self.assertEqual("", self.pellmail("list", "outbox").stdout)

    def test_gateway_not_reachable_gives_a_report_naming_the_recipients(self):
        self.set_up_profile(free_port())
        done = self.pellmail("send", "--to", "FAX:0401111", "--to", "FAX:0402222", "--to", "fax:0403333",
                             "--subject", "Angebot", "--body", "Text", ok=False)
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        for number in ("FAX:0401111", "FAX:0402222", "fax:0403333"):
            self.assertIn("not delivered to " + number, done.stderr)
        self.assertIn('no transport of this profile handles the address type "fax"', done.stderr)
        inbox = self.pellmail("list", "inbox", "--full").stdout
        self.assertIn("REPORT.IPM.Note.NDR\tUndeliverable: Angebot", inbox)
        for number in ("(FAX:0401111)", "(FAX:0402222)", "(fax:0403333)"):
            self.assertIn(number, inbox)
        # Nothing went out: the message waits in the Outbox, not in Sent Items.
        self.assertIn("Angebot", self.pellmail("list", "outbox").stdout)
        self.assertEqual("", self.pellmail("list", "sent").stdout)

    def test_flush_sends_what_waits_in_the_outbox_once_the_gateway_answers(self):
        port = free_port()
        self.set_up_profile(port)
        done = self.pellmail("send", "--to", "FAX:0401111", "--subject", "Angebot", "--body", "Text", ok=False)
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertIn("Angebot", self.pellmail("list", "outbox").stdout)

        peer = SmarthostPeer(self.box.path("peer.log"), port=port).start()
        self.addCleanup(peer.stop)
        flushed = self.pellmail("flush")
        self.assertIn("sent to FAX:0401111", flushed.stdout)
        self.assertEqual("", self.pellmail("list", "outbox").stdout)
        self.assertIn("Angebot", self.pellmail("list", "sent").stdout)
        sent = peer.messages()
        self.assertEqual(1, len(sent))
        self.assertIn(b"X-Faxrecip: 0401111", sent[0]["data"])
        # Sent once: a second flush has nothing left.
        self.assertIn("nothing to send", self.pellmail("flush").stdout)
        self.assertEqual(1, len(peer.messages()))


if __name__ == "__main__":
    unittest.main()
