"""pellgate --check-config: each row spoils one setting and expects the line
that names it and the exit status (1 for what the gateway cannot work with,
0 for a warning about a value that has no effect)."""

import os
import unittest

from pellharness import GATEWAY_KEY, IMPORT_KEY, Sandbox, free_port

WHERE_P = "HKCU\\Software\\Harlund\\Pellgate"
WHERE_V = "HKCU\\Software\\Harlund\\VeredEvarod"


class CheckConfigTable(unittest.TestCase):
    def sandbox(self):
        box = Sandbox(self)
        done = box.run("pellprint", "add", "FRITZfax")  # the fax printer the check looks for
        self.assertEqual(0, done.returncode, done.stderr)
        box.set_registry(GATEWAY_KEY, "ProxySMTP", "dword", 20025)
        box.set_registry(GATEWAY_KEY, "ProxyPOP3", "dword", 20110)
        return box

    def write_program_file(self, box, name, text):
        path = os.path.join(box.data, "pellgate", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def test_a_sound_configuration_passes(self):
        box = self.sandbox()
        done = box.run("pellgate", "--check-config")
        self.assertEqual((0, "configuration OK\n"), (done.returncode, done.stdout), done.stderr)

    def test_what_a_running_gateway_stores_passes_the_check(self):
        # Every value the gateway itself writes (first user, saved settings)
        # must be one the check knows.
        box = self.sandbox()
        box.use_free_listener_ports()  # another gateway may hold 20025/20110
        web = free_port()
        gateway = box.start("pellgate", "--web-port", web)
        box.wait_for_port(web, process=gateway)
        self.assertEqual(0, box.run("pellgate", "--web-port", web, "--quit").returncode)
        self.assertEqual(0, gateway.wait_exit())
        done = box.run("pellgate", "--check-config")
        self.assertEqual((0, "configuration OK\n"), (done.returncode, done.stdout), done.stderr)

    def test_bad_settings(self):
        missing_journal = "/nonexistent/FRITZ!/Fax/FritzFax.dbf"
        cases = [
            ("text where a number belongs", 1,
             lambda b: b.set_registry(GATEWAY_KEY, "FaxSpoolTime", "sz", "ten"),
             "FaxSpoolTime in %s is REG_SZ, but a number (REG_DWORD) belongs there; it is ignored" % WHERE_P),
            ("number where a text belongs", 1,
             lambda b: b.set_registry(GATEWAY_KEY, "CountryCode", "dword", 49),
             "CountryCode in %s is REG_DWORD, but a text (REG_SZ) belongs there; it is ignored" % WHERE_P),
            ("port out of range", 1,
             lambda b: b.set_registry(GATEWAY_KEY, "ProxySMTP", "dword", 70000),
             "ProxySMTP 70000 is not a TCP port"),
            ("misspelled value name", 0,
             lambda b: b.set_registry(GATEWAY_KEY, "ProxySMPT", "dword", 20026),
             'warning: unknown value "ProxySMPT" in %s is ignored; did you mean "ProxySMTP"?' % WHERE_P),
            ("name in the wrong key", 0,
             lambda b: b.set_registry(IMPORT_KEY, "PrinterName", "sz", "FRITZfax"),
             "warning: PrinterName in %s is ignored; it belongs in %s" % (WHERE_V, WHERE_P)),
            ("unknown name, nothing like it", 0,
             lambda b: b.set_registry(GATEWAY_KEY, "Colour", "sz", "blue"),
             'warning: unknown value "Colour" in %s is ignored' % WHERE_P),
            ("misspelled settings group", 0,
             lambda b: b.set_registry(GATEWAY_KEY + "\\MailSpoler", "DNS", "sz", "192.0.2.53"),
             'warning: unknown key "MailSpoler" in %s is ignored; did you mean "MailSpooler"?' % WHERE_P),
            ("printer that does not exist", 1,
             lambda b: b.set_registry(GATEWAY_KEY, "PrinterName", "sz", "FRITZfax 2"),
             'PrinterName "FRITZfax 2" is not a printer of the builtin print system'),
            ("journal path that does not exist", 1,
             lambda b: b.set_registry(IMPORT_KEY, "DirectoryName", "sz", missing_journal),
             'DirectoryName "%s" is not a readable fax journal file' % missing_journal),
            ("empty mail template", 1,
             lambda b: self.write_program_file(b, "mail_noauth.txt", ""),
             "mail template %s is missing or empty"),
            ("cover page of a user", 1,
             lambda b: b.set_registry(IMPORT_KEY, "Recipients", "multi", "anna@example.org: :brief:anna:pw:0"),
             'cover page "brief" of fax user anna@example.org not found: %s'),
        ]
        for name, status, spoil, line in cases:
            with self.subTest(name):
                box = self.sandbox()
                spoil(box)
                if "%s" in line:
                    line = line % (os.path.join(box.data, "pellgate", "mail_noauth.txt") if "template" in name
                                   else os.path.join(box.data, "pellgate", "frontpage", "brief.rtf"))
                done = box.run("pellgate", "--check-config")
                self.assertIn(line + "\n", done.stdout, done.stderr)
                self.assertEqual(status, done.returncode, done.stdout)
                self.assertNotIn("configuration OK", done.stdout)


if __name__ == "__main__":
    unittest.main()
