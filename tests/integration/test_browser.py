"""The web interface in headless Chromium (tests/browser, playwright-core):
the address with the secret leads to the clean address and the secret stays
out of the page's reach, a line the daemon adds appears without a reload, a
mail's lines show its id in a column of their own, and "Delete log" empties
the list. Installs the npm package itself when it is missing."""

import os
import re
import shutil
import smtplib
import subprocess
import unittest

from pellharness import GATEWAY_KEY, SOURCE_DIR, Sandbox, free_port, program_path

BROWSER_DIR = os.path.join(SOURCE_DIR, "tests", "browser")


def ensure_playwright():
    """npm ci in tests/browser unless playwright-core is there already."""
    if os.path.isdir(os.path.join(BROWSER_DIR, "node_modules", "playwright-core")):
        return
    subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=BROWSER_DIR, check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)


class BrowserTest(unittest.TestCase):
    def test_main_window_in_chromium(self):
        for tool in ("node", "npm", "/usr/bin/chromium"):
            self.assertTrue(shutil.which(tool), "%s is missing: run scripts/install-deps test" % tool)
        ensure_playwright()

        box = Sandbox(self)
        smtp, _ = box.use_free_listener_ports()
        box.set_registry(GATEWAY_KEY, "FaxSpoolTime", "dword", 1)
        port = free_port()
        gateway = box.start("pellgate", "--web-port", port)
        box.wait_for_port(port, process=gateway)
        box.wait_for_port(smtp, process=gateway)

        # A mail of the default fax user without a number: its lines carry its id.
        client = smtplib.SMTP("127.0.0.1", smtp, timeout=30)
        try:
            client.ehlo()
            client.mail("fax@localhost")
            client.rcpt("office@fax.local")
            code, reply = client.data(b"From: fax@localhost\r\nSubject: no number\r\n\r\nbody\r\n")
        finally:
            client.close()
        self.assertEqual(250, code)
        mail_id = re.search(rb"queued as (\S+)$", reply).group(1).decode()

        # The address with the secret, as the user gets it from pellgate.
        url = box.run("pellgate", "--web-port", port, "--web-url").stdout.strip()
        env = dict(box.env)
        env.update({
            "PELL_WEB_URL": url,
            "PELL_WEB_PORT": str(port),
            "PELLGATE": program_path("pellgate"),
            "PELL_MAIL_ID": mail_id,
        })
        done = subprocess.run(["node", "main_window.test.mjs"], cwd=BROWSER_DIR, env=env,
                              capture_output=True, text=True, timeout=180)
        self.assertEqual(0, done.returncode, "browser test failed:\n%s\n%s" % (done.stdout, done.stderr))
        self.assertIn("browser test passed", done.stdout)
        self.assertEqual(0, gateway.terminate_and_wait(timeout=12))


if __name__ == "__main__":
    unittest.main()
