// The main window in a real browser: the address with the secret leads to
// the clean address, an activity line the daemon adds shows
// up without a reload, a mail's lines show its id in a column of their own,
// and "Delete log" empties the list.
//
// Run by tests/integration/test_browser.py, which starts pellgate and passes
// PELL_WEB_URL (the address "pellgate --web-url" prints), PELLGATE (the binary, for the command-line action) and
// PELL_WEB_PORT in the environment.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { chromium } from "playwright-core";

const run = promisify(execFile);
const url = process.env.PELL_WEB_URL;
const pellgate = process.env.PELLGATE;
const mailId = process.env.PELL_MAIL_ID;
const waitMs = 20000;
assert.ok(url && pellgate && mailId, "PELL_WEB_URL, PELLGATE and PELL_MAIL_ID must be set");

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

try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(waitMs);
  await page.goto(url);
  // The secret went into a cookie no script can read; the address is clean.
  assert.equal(new URL(page.url()).search, "", "the token stayed in the address");
  assert.equal(await page.evaluate(() => document.cookie), "");

  const activity = page.locator("#activity li");
  await activity.filter({ hasText: "Pellgate started" }).first().waitFor();
  // The lines about a mail name it in their own column; others leave it empty.
  const mailLine = activity.filter({ hasText: "Mail From: fax@localhost" }).first();
  await mailLine.waitFor();
  assert.equal(await mailLine.locator(".mail-id").textContent(), mailId);
  assert.equal(await mailLine.locator(".line-text").textContent(), "Mail From: fax@localhost");
  const started = activity.filter({ hasText: "Pellgate started" }).first();
  assert.equal(await started.locator(".mail-id").textContent(), "");

  // Marks this page load: a reload would lose it.
  await page.evaluate(() => { window.pellgateSameLoad = true; });

  // The daemon adds a line on its own side; the page must pick it up live.
  await run(pellgate, ["--import-now"], { env: process.env });
  await activity.filter({ hasText: "Import now requested" }).first().waitFor();
  assert.equal(await page.evaluate(() => window.pellgateSameLoad === true), true, "the page was reloaded");

  await page.getByRole("button", { name: "Delete log" }).click();
  await page.waitForFunction(() => document.querySelectorAll("#activity li").length === 0);
  assert.equal(await activity.count(), 0);

  // The list stays empty: the next state reply does not bring old lines back.
  const after = await page.evaluate(async () => (await (await fetch("/api/state")).json()).lines.length);
  assert.equal(after, 0);
  console.log("browser test passed");
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
