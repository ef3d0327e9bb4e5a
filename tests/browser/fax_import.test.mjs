// The main window during a long fax import, in a real browser: the status
// line counts through "Import %d von %d" while the imported-fax counter still
// shows the last pass, and when the pass is over the counter shows the
// journal's size and the status line is back to the countdown. Screenshots of
// each stage go to PELL_SCREENSHOT_DIR.
//
// Run by tests/integration/test_browser_import.py, which starts pellgate
// without a journal and passes PELL_WEB_URL, PELL_RECORDS (the journal's
// size), PELL_PAGE_READY and PELL_SCREENSHOT_DIR in the environment. The
// script writes the file PELL_PAGE_READY once the page shows the countdown;
// only then is the journal moved into place, so the page watches the whole
// pass.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const url = process.env.PELL_WEB_URL;
const records = Number(process.env.PELL_RECORDS);
const shots = process.env.PELL_SCREENSHOT_DIR;
const pageReady = process.env.PELL_PAGE_READY;
assert.ok(url && records > 0 && shots && pageReady, "PELL_WEB_URL, PELL_RECORDS, PELL_SCREENSHOT_DIR and PELL_PAGE_READY must be set");
mkdirSync(shots, { recursive: true });
// A store save is an fsync: 10,000 of them take minutes on a busy disk.
const importMs = 420000;

const profile = mkdtempSync(join(tmpdir(), "pell-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  locale: "en-US",
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
  ],
});

const statusText = (page) => page.locator("#status-line").textContent();
const counterText = (page) => page.locator("#fax-counter").textContent();

try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(30000);
  await page.goto(url);
  await page.waitForFunction(() => /^Import in -?\d+ Seconds$/.test(document.getElementById("status-line").textContent));
  assert.equal(await counterText(page), "0");
  await page.screenshot({ path: join(shots, "1-countdown.png"), fullPage: true });
  writeFileSync(pageReady, "ready\n");

  // The pass shows its progress; the page must follow it live.
  const progress = new RegExp(`^Import (\\d+) von ${records}$`);
  const seen = [];
  while (seen.length < 3) {
    const last = seen.length ? seen[seen.length - 1] : -1;
    const shown = await page.waitForFunction(([pattern, after]) => {
      const m = new RegExp(pattern).exec(document.getElementById("status-line").textContent);
      return m && Number(m[1]) > after ? Number(m[1]) : null;
    }, [progress.source, last], { timeout: importMs, polling: 100 });
    seen.push(await shown.jsonValue());
    // Until the pass is over the counter is still the last pass's count.
    assert.equal(await counterText(page), "0");
    await page.screenshot({ path: join(shots, `${seen.length + 1}-import-${seen[seen.length - 1]}.png`), fullPage: true });
  }
  assert.ok(seen[2] < records, `progress ${seen} stays below the record count`);

  await page.waitForFunction((n) => document.getElementById("fax-counter").textContent === String(n), records,
                             { timeout: importMs, polling: 200 });
  await page.waitForFunction(() => /^Import in -?\d+ Seconds$/.test(document.getElementById("status-line").textContent));
  await page.screenshot({ path: join(shots, "5-done.png"), fullPage: true });
  console.log(`progress shown: ${seen.join(", ")} of ${records}; counter ${await counterText(page)}; status "${await statusText(page)}"`);
  console.log("browser import test passed");
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
