"""The main window during the import of a 10,000-record journal, in headless
Chromium (tests/browser/fax_import.test.mjs): the status line counts through
"Import %d von %d", the imported-fax counter changes when the pass is over.
The screenshots stay in <build>/test-artifacts/fax-import/."""

import os
import shutil
import subprocess
import unittest

from pellharness import BUILD_DIR, Sandbox, free_port, wait_until
from test_browser import BROWSER_DIR, ensure_playwright

RECORDS = 10000


class BrowserImportTest(unittest.TestCase):
    def test_status_line_and_counter_during_a_long_import(self):
        for tool in ("node", "npm", "/usr/bin/chromium"):
            self.assertTrue(shutil.which(tool), "%s is missing: run scripts/install-deps test" % tool)
        ensure_playwright()

        box = Sandbox(self)
        box.use_free_listener_ports()
        # The journal is made aside and moved into place whole when the page
        # watches; its documents stay where they were made.
        staging = box.path("staging")
        os.makedirs(staging)
        document = os.path.join(staging, "page.txt")
        with open(document, "w") as f:
            f.write("Seite 1\n")
        done = box.run("faxsim", "burst", "--journal", os.path.join(staging, "FritzFax.dbf"), "--from", "0406000",
                       "--msn", "040555", "--count", RECORDS, document, timeout=300)
        self.assertEqual(0, done.returncode, done.stderr)
        journal_dir = os.path.join(box.data, "FRITZ!", "Fax")
        os.makedirs(journal_dir, exist_ok=True)

        port = free_port()
        gateway = box.start("pellgate", "--web-port", port)
        box.wait_for_port(port, process=gateway)

        shots = os.path.join(BUILD_DIR, "test-artifacts", "fax-import")
        shutil.rmtree(shots, ignore_errors=True)
        page_ready = box.path("page-ready")
        env = dict(box.env)
        # The address with the secret, as the user gets it from pellgate.
        url = box.run("pellgate", "--web-port", port, "--web-url").stdout.strip()
        self.assertIn("token=", url)
        env.update({
            "PELL_WEB_URL": url,
            "PELL_RECORDS": str(RECORDS),
            "PELL_PAGE_READY": page_ready,
            "PELL_SCREENSHOT_DIR": shots,
        })
        out_path, err_path = box.path("node.stdout"), box.path("node.stderr")
        with open(out_path, "w") as out, open(err_path, "w") as err:
            node = subprocess.Popen(["node", "fax_import.test.mjs"], cwd=BROWSER_DIR, env=env, stdout=out, stderr=err)
        try:
            wait_until(lambda: os.path.exists(page_ready) or node.poll() is not None, 60, "the page")
            os.replace(os.path.join(staging, "FritzFax.dbf"), os.path.join(journal_dir, "FritzFax.dbf"))
            rc = node.wait(timeout=500)
        finally:
            if node.poll() is None:
                node.kill()
                node.wait()
        with open(out_path) as f:
            stdout = f.read()
        with open(err_path) as f:
            stderr = f.read()
        self.assertEqual(0, rc, "browser test failed:\n%s\n%s" % (stdout, stderr))
        self.assertIn("browser import test passed", stdout)
        for name in ("1-countdown.png", "5-done.png"):
            self.assertTrue(os.path.getsize(os.path.join(shots, name)) > 0, name)
        self.assertEqual(0, gateway.terminate_and_wait(timeout=30))


if __name__ == "__main__":
    unittest.main()
