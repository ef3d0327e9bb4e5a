"""The settings pages end to end: a fresh gateway is set up in headless
Chromium in German (tests/browser/settings.test.mjs), restarted, checked in
English, and then the fax user added in the browser sends a mail that is
faxed. Screenshots are kept in <build>/test-artifacts/settings."""

import email.policy
import os
import shutil
import smtplib
import subprocess
import sys
import unittest
from email.mime.text import MIMEText

from pellharness import BUILD_DIR, GATEWAY_KEY, SOURCE_DIR, Sandbox, free_port, program_path, wait_until
from test_browser import BROWSER_DIR, ensure_playwright

try:
    import dbfread
except ImportError:  # Debian's python3-dbfread, when another python3 runs us
    sys.path.append("/usr/lib/python3/dist-packages")
    import dbfread

SCREENSHOTS = os.path.join(BUILD_DIR, "test-artifacts", "settings")


class SettingsBrowserTest(unittest.TestCase):
    def start_gateway(self):
        gateway = self.box.start("pellgate", "--web-port", self.web)
        self.box.wait_for_port(self.web, process=gateway)
        self.box.wait_for_port(self.smtp, process=gateway)
        return gateway

    def run_phase(self, phase):
        # The address with the secret, as the owner gets it from pellgate.
        url = self.box.run("pellgate", "--web-port", self.web, "--web-url").stdout.strip()
        env = dict(self.box.env)
        env.update({
            "PELL_WEB_URL": url,
            "PELL_PHASE": phase,
            "PELL_JOURNAL": self.journal,
            "PELL_SCREENSHOTS": SCREENSHOTS,
            "PELL_PELLREG": program_path("pellreg"),
        })
        done = subprocess.run(["node", "settings.test.mjs"], cwd=BROWSER_DIR, env=env,
                              capture_output=True, text=True, timeout=240)
        self.assertEqual(0, done.returncode, "browser phase %s failed:\n%s\n%s" % (phase, done.stdout, done.stderr))
        self.assertIn("settings browser test %s passed" % phase, done.stdout)

    def finished_fax(self):
        records = [dict(r) for r in dbfread.DBF(self.journal, encoding="cp1252", load=True)]
        return [r for r in records if r["STATUS"] in ("2", "9")]

    def test_set_up_in_the_browser_survives_a_restart_and_faxes(self):
        for tool in ("node", "npm", "/usr/bin/chromium"):
            self.assertTrue(shutil.which(tool), "%s is missing: run scripts/install-deps test" % tool)
        ensure_playwright()
        shutil.rmtree(SCREENSHOTS, ignore_errors=True)

        self.box = Sandbox(self)
        self.smtp, _ = self.box.use_free_listener_ports()
        self.box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        self.web = free_port()
        # The journal where the chooser can reach it (it lists no hidden folders).
        self.journal = self.box.path("Fax", "FritzFax.dbf")
        faxsim = self.box.start("faxsim", "--journal", self.journal, "--msn", "0309999")
        faxsim.wait_for_stderr("ready")

        gateway = self.start_gateway()
        self.run_phase("first")
        self.assertEqual(0, gateway.terminate_and_wait(timeout=12))

        gateway = self.start_gateway()
        self.run_phase("again")

        # The users made in the browser may fax now.
        for sender, number in (("anna@example.com", "0301234"), ("bert@example.com", "0301235")):
            mail = MIMEText("Gruesse aus dem Browser.\r\n")
            mail["From"] = sender
            mail["To"] = number + "@fax.local"
            mail["Subject"] = "Einrichtung"
            client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=30)
            try:
                client.sendmail(sender, [number + "@fax.local"], mail.as_bytes(policy=email.policy.SMTP))
            finally:
                client.close()
        numbers = {"0301234", "0301235"}
        records = wait_until(lambda: numbers <= {r["RUFNUMMER"] for r in self.finished_fax()} and self.finished_fax(),
                             60, "both faxes")
        self.assertEqual({("2", "0301234"), ("2", "0301235")}, {(r["STATUS"], r["RUFNUMMER"]) for r in records},
                         records)
        self.assertEqual(0, gateway.terminate_and_wait(timeout=12))
        self.assertTrue(os.path.exists(os.path.join(SCREENSHOTS, "first-frontpage-preview.png")))


if __name__ == "__main__":
    unittest.main()
