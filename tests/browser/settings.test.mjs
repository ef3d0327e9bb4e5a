// The settings pages in a real browser, in two phases around a restart of
// the gateway (run by tests/integration/test_settings_browser.py):
//   PELL_PHASE=first (German): a fresh gateway opens the basic setup by
//     itself; "Fehler" until a journal is found, then "OK"; a code refused
//     beside its field; a fax user, an extension, a template with a field
//     inserted at the caret, a new cover page with its preview; hints.
//   PELL_PHASE=again (English): after the restart every value is there and
//     the main page no longer opens the setup; then the same work again with
//     English texts (a cover page, a second user, an extension, a template).
// PELL_WEB_URL is the address with the secret that "pellgate --web-url"
// prints. Screenshots go to PELL_SCREENSHOTS. PELL_JOURNAL is the journal to
// choose.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const url = process.env.PELL_WEB_URL;
const phase = process.env.PELL_PHASE;
const journal = process.env.PELL_JOURNAL;
const shots = process.env.PELL_SCREENSHOTS;
assert.ok(url && phase && journal && shots, "PELL_WEB_URL, PELL_PHASE, PELL_JOURNAL and PELL_SCREENSHOTS must be set");
mkdirSync(shots, { recursive: true });
const importKey = "HKCU\\Software\\Harlund\\VeredEvarod";
const gatewayKey = "HKCU\\Software\\Harlund\\Pellgate";
const base = new URL(url).origin;  // the secret travels once, in the first address
const password = "geheim-7a2";

const profile = mkdtempSync(join(tmpdir(), "pell-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  locale: phase === "first" ? "de-DE" : "en-US",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});

// Every answer the pages get, to prove no stored password leaves.
const answers = [];
context.on("response", async (response) => {
  try {
    answers.push({ url: response.url(), body: await response.text() });
  } catch (error) {
    // bodies of redirects and aborted loads are not there
  }
});

// The registry tool on the gateway's own settings (the environment is the
// sandbox's), as an administrator would use it beside an open page.
function pellreg(...args) {
  return execFileSync(process.env.PELL_PELLREG, args, { encoding: "utf8" }).trim();
}

async function shot(page, name) {
  await page.screenshot({ path: join(shots, `${phase}-${name}.png`), fullPage: true });
}

async function settingsJson(page) {
  return page.evaluate(async () => (await fetch("/api/settings")).json());
}

async function openTab(page, name) {
  await page.locator(`[data-page="${name}"]`).click();
  await page.locator(`#page-${name}`).waitFor({ state: "visible" });
}

async function firstPhase(page) {
  await page.goto(url);
  await page.waitForURL(/\/setup\.html$/);
  await page.locator("body[data-ready='1']").waitFor();
  const status = page.locator("#journal-status");
  assert.equal(await status.textContent(), "Fehler");
  await shot(page, "setup-fresh");

  // A code is checked where it is entered, with the reason beside it.
  await page.locator("#CityCode").fill("040");
  await page.locator("main .page-ok").click();
  await page.locator("[data-reason-for='CityCode']").filter({ hasText: "ohne die führende 0" }).waitFor();
  await page.locator("#CountryCode").fill("+49");
  await page.locator("#CityCode").fill("30");
  await page.locator("main .page-ok").click();
  await page.locator("main .outcome").filter({ hasText: "Gespeichert." }).waitFor();
  assert.equal(await page.locator("[data-reason-for='CityCode']").textContent(), "");

  // "Suchen": the chooser walks the folders to the journal.
  await page.getByRole("button", { name: "Suchen" }).click();
  const chooser = page.locator("#chooser-dialog");
  for (const part of journal.split("/").filter(Boolean).slice(0, -1)) {
    await chooser.locator(".chooser-directory").filter({ hasText: /./ }).waitFor();
    if (!(await chooser.locator(".chooser-directory").textContent()).split("/").includes(part)) {
      await chooser.getByRole("button", { name: part + "/", exact: true }).click();
    }
  }
  await chooser.getByRole("button", { name: journal.split("/").pop(), exact: true }).click();
  await page.locator("#journal-status").filter({ hasText: /^OK$/ }).waitFor();

  // A fax user through the form; a refused field first.
  await page.getByRole("button", { name: "Hinzufügen" }).click();
  const dialog = page.locator("#user-dialog");
  await dialog.locator("#user-alias").fill("anna");
  await dialog.locator("#user-password").fill(password);
  await dialog.locator("#user-email").fill("anna@example.com");
  await dialog.locator("#user-msn").fill("47x1");
  await dialog.locator("#user-frontpage").selectOption("Deckblatt");
  await dialog.getByRole("button", { name: "OK" }).click();
  await dialog.locator("[data-reason-for='msn']").filter({ hasText: "nur aus Ziffern" }).waitFor();
  await dialog.locator("#user-msn").fill("4711");
  await dialog.getByRole("button", { name: "OK" }).click();
  await page.locator("#users td", { hasText: "anna@example.com" }).waitFor();

  // The fax folders in the mail store (named in the gateway's language).
  await page.getByRole("button", { name: "Ordner erstellen" }).click();
  await page.locator(".folders-outcome").filter({ hasText: "Faxordner erstellt" }).waitFor();
  await shot(page, "setup-done");

  // The folder browser reads the store's tree one level at a time.
  await page.goto(base + "/settings.html#import");
  await page.locator("body[data-ready='1']").waitFor();
  assert.equal(await page.locator("#ReceiveFolderName").inputValue(), "Incomming");
  await page.locator("[data-choose-folder='Send']").click();
  const tree = page.locator("#folder-dialog .folder-tree");
  await tree.locator(".folder-toggle").first().click();
  await tree.locator("li", { hasText: /^.Fax/ }).locator(".folder-toggle").first().click();
  await tree.locator(".folder-name", { hasText: /^Outgoing$/ }).click();
  await shot(page, "folder-browser");
  await page.locator("#folder-dialog .dialog-ok").click();
  assert.equal(await page.locator("#SendFolderName").inputValue(), "Outgoing");
  await page.locator("#page-import .page-ok").click();
  await page.locator("#page-import .outcome").filter({ hasText: "Gespeichert." }).waitFor();

  // The options: hints, the extension list, the ports.
  await openTab(page, "main");
  const panel = page.locator("#page-main [data-hint-panel]");
  const hintLoads = () => page.evaluate(() => window.pellHintPanels[0].loads);
  await page.locator("#CountryCode").focus();
  await panel.filter({ hasText: "Landesvorwahl" }).waitFor();
  const loadsAfterFirstFocus = await hintLoads();
  await page.locator("h1").click();  // the focus leaves for something without a hint
  await page.locator("#CountryCode").focus();
  assert.equal(await hintLoads(), loadsAfterFirstFocus, "the same field focused twice loaded its hint again");
  await page.locator("#CityCode").focus();
  await panel.filter({ hasText: "Ortsvorwahl" }).waitFor();
  assert.equal(await hintLoads(), loadsAfterFirstFocus + 1);

  // ".pdf:" shows an empty prefix; "tif" typed without the dot gets one.
  const extensionRows = page.locator("#extensions tbody tr");
  const pdfRow = extensionRows.filter({ has: page.locator("td", { hasText: /^\.pdf$/ }) });
  assert.equal(await pdfRow.locator("td").nth(1).textContent(), "");
  await page.locator("#extension-add").click();
  await page.locator("#extension-ext").fill("tif");
  await page.locator("#extension-dialog .dialog-ok").click();
  await extensionRows.filter({ has: page.locator("td", { hasText: /^\.tif$/ }) }).waitFor();

  await page.locator("#ProxySMTP").fill("70000");
  await page.locator("#ProxySMTP").blur();
  await page.locator("[data-reason-for='ProxySMTP']").filter({ hasText: "kein TCP-Port" }).waitFor();
  await shot(page, "main-refused");
  await page.locator("#page-main .page-ok").click();
  await page.locator("#page-main .outcome").filter({ hasText: "Nicht gespeichert" }).waitFor();
  await page.locator("#page-main .page-cancel").click();
  await page.locator("#extension-add").click();
  await page.locator("#extension-ext").fill("tif");
  await page.locator("#extension-dialog .dialog-ok").click();
  await page.locator("#page-main .page-ok").click();
  await page.locator("#page-main .outcome").filter({ hasText: "Gespeichert." }).waitFor();
  assert.ok((await settingsJson(page)).extensions.some((row) => row.extension === ".tif" && row.prefix === ""));

  // A template: PAGES goes in at the caret, between two "#".
  await openTab(page, "templates");
  await page.locator("[data-template='mail_success.txt']").click();
  const editor = page.locator("#editor-text");
  await editor.fill("Fax gesendet\nDas Fax hatte  Seiten.\n");
  await editor.evaluate((element) => element.setSelectionRange(27, 27));
  await page.locator("#editor-field").selectOption("PAGES");
  await page.getByRole("button", { name: "Einfügen" }).click();
  assert.equal(await editor.inputValue(), "Fax gesendet\nDas Fax hatte #PAGES# Seiten.\n");
  await shot(page, "template-editor");
  await page.getByRole("button", { name: "Speichern" }).click();
  await page.locator("#page-templates .outcome").filter({ hasText: "Gespeichert." }).waitFor();

  // A new cover page from the blank one, with its preview.
  await openTab(page, "frontpages");
  await page.getByRole("button", { name: "Neu" }).click();
  await page.locator("#name-input").fill("Rundschreiben");
  await page.locator("#name-dialog .dialog-ok").click();
  await page.locator("#frontpage-list option", { hasText: "Rundschreiben" }).waitFor({ state: "attached" });
  assert.equal(await page.locator("#frontpage-list").inputValue(), "Rundschreiben");
  await page.waitForFunction(() => {
    const image = document.getElementById("frontpage-preview");
    return image.complete && image.naturalWidth > 500 && image.alt === "Rundschreiben";
  });
  await shot(page, "frontpage-preview");
  // New does not overwrite.
  await page.getByRole("button", { name: "Neu" }).click();
  await page.locator("#name-input").fill("Rundschreiben");
  await page.locator("#name-dialog .dialog-ok").click();
  await page.locator("#page-frontpages .outcome").filter({ hasText: "gibt es schon" }).waitFor();

  await openTab(page, "users");
  await page.locator("#users td", { hasText: "anna@example.com" }).waitFor();
  await shot(page, "users");
}

async function againPhase(page) {
  // Someone has set the gateway up: the main window stays.
  await page.goto(url);
  await page.locator("#activity li").first().waitFor();
  assert.match(page.url(), /\/$/);

  await page.goto(base + "/settings.html#main");
  await page.locator("body[data-ready='1']").waitFor();
  assert.equal(await page.locator("[data-page='main']").textContent(), "Main settings");
  assert.equal(await page.locator("#CountryCode").inputValue(), "+49");
  assert.equal(await page.locator("#CityCode").inputValue(), "30");
  await page.locator("#extensions td", { hasText: /^\.tif$/ }).waitFor();
  await page.locator("#CountryCode").focus();
  await page.locator("#page-main [data-hint-panel]").filter({ hasText: "country code" }).waitFor();
  await shot(page, "main");

  const data = await settingsJson(page);
  assert.equal(data.values.DirectoryName, journal);
  assert.equal(data.values.SendFolderName, "Outgoing");
  assert.notEqual(data.values.SendFolderEntryID, "");
  assert.match(data.values["mail_success.txt"], /#PAGES#/);
  assert.ok(data.coverPages.includes("Rundschreiben"));

  await openTab(page, "users");
  const anna = page.locator("#users tr", { hasText: "anna@example.com" });
  await anna.locator("td", { hasText: "4711" }).waitFor();
  await anna.locator("td", { hasText: "Deckblatt" }).waitFor();
  // The form says a password is set and keeps it when none is typed.
  await anna.click();
  await page.getByRole("button", { name: "Change" }).click();
  assert.match(await page.locator("#user-password").getAttribute("placeholder"), /password set/);
  assert.equal(await page.locator("#user-password").inputValue(), "");
  await page.locator("#user-msn").fill("4712");
  await page.locator("#user-dialog .dialog-ok").click();
  await anna.locator("td", { hasText: "4712" }).waitFor();
  await shot(page, "users");

  await openTab(page, "frontpages");
  await page.locator("#frontpage-list option", { hasText: "Rundschreiben" }).waitFor({ state: "attached" });
  await page.locator("#frontpage-list").selectOption("Deckblatt");
  await page.waitForFunction(() => {
    const image = document.getElementById("frontpage-preview");
    return image.complete && image.naturalWidth > 500 && image.alt === "Deckblatt";
  });
  await shot(page, "frontpages");

  // The same work in English: a cover page, a user who uses it, an
  // extension, a template and the codes.
  await page.getByRole("button", { name: "New" }).click();
  await page.locator("#name-input").fill("Memo");
  await page.locator("#name-dialog .dialog-ok").click();
  await page.locator("#page-frontpages .outcome").filter({ hasText: "Saved." }).waitFor();
  await page.waitForFunction(() => {
    const image = document.getElementById("frontpage-preview");
    return image.complete && image.naturalWidth > 500 && image.alt === "Memo";
  });

  await openTab(page, "users");
  await page.locator("#user-add").click();
  const dialog = page.locator("#user-dialog");
  assert.match(await dialog.locator("#user-password").getAttribute("placeholder"), /no password set/);
  await dialog.locator("#user-alias").fill("anna");
  await dialog.locator("#user-password").fill("other-pass-9");
  await dialog.locator("#user-email").fill("bert@example.com");
  await dialog.locator("#user-frontpage").selectOption("Memo");
  await dialog.getByRole("button", { name: "OK" }).click();
  await dialog.locator("[data-reason-for='alias']").filter({ hasText: "already logs on" }).waitFor();
  await dialog.locator("#user-alias").fill("bert");
  await dialog.locator("#user-msn").fill("4713");
  await dialog.getByRole("button", { name: "OK" }).click();
  await page.locator("#users tr", { hasText: "bert@example.com" }).locator("td", { hasText: "Memo" }).waitFor();
  assert.equal(await page.locator("#distinct-addresses").textContent(), "3");

  await openTab(page, "smtp");
  await page.locator("#SMTPSecurity").selectOption("starttls");
  await page.locator("#page-smtp .page-ok").click();
  await page.locator("#page-smtp .outcome").filter({ hasText: "Saved." }).waitFor();

  await openTab(page, "main");
  await page.locator("#CityCode").fill("89");
  await page.locator("#extension-add").click();
  await page.locator("#extension-ext").fill(".pdf");
  await page.locator("#extension-dialog .dialog-ok").click();
  await page.locator("#extension-dialog [data-reason-for='Extensions']").filter({ hasText: "twice" }).waitFor();
  await page.locator("#extension-ext").fill("txt");
  await page.locator("#extension-dialog .dialog-ok").click();
  await page.locator("#page-main .page-ok").click();
  await page.locator("#page-main .outcome").filter({ hasText: "Saved." }).waitFor();

  await openTab(page, "templates");
  await page.locator("[data-template='mail_abort.txt']").click();
  const editor = page.locator("#editor-text");
  await editor.fill("Fax aborted\nAfter  pages.\n");
  await editor.evaluate((element) => element.setSelectionRange(18, 18));
  await page.locator("#editor-field").selectOption("PAGES");
  await page.getByRole("button", { name: "Insert" }).click();
  assert.equal(await editor.inputValue(), "Fax aborted\nAfter #PAGES# pages.\n");
  await page.getByRole("button", { name: "Save" }).click();
  await page.locator("#page-templates .outcome").filter({ hasText: "Saved." }).waitFor();

  const after = await settingsJson(page);
  assert.equal(after.values.CityCode, "89");
  assert.equal(after.values.SMTPSecurity, "starttls");
  assert.ok(after.extensions.some((row) => row.extension === ".txt"));
  assert.equal(after.values["mail_abort.txt"], "Fax aborted\r\nAfter #PAGES# pages.\r\n");
  await shot(page, "templates");

  // Stored behind the open pages: the import's record count and a code set
  // with pellreg. Saving other fields of those pages keeps both.
  await page.reload();
  await page.locator("body[data-ready='1']").waitFor();
  await openTab(page, "import");
  assert.notEqual(await page.locator("#RecordCount").inputValue(), "57");
  pellreg("set", importKey, "RecordCount", "dword", "57");
  pellreg("set", gatewayKey, "CountryCode", "sz", "+43");
  await page.locator("#Seconds").fill("7");
  await page.locator("#page-import .page-ok").click();
  await page.locator("#page-import .outcome").filter({ hasText: "Saved." }).waitFor();
  await openTab(page, "main");
  await page.locator("#ProxyPOP3").fill("20999");
  await page.locator("#page-main .page-ok").click();
  await page.locator("#page-main .outcome").filter({ hasText: "Saved." }).waitFor();
  assert.equal(pellreg("get", importKey, "RecordCount"), "57");
  assert.equal(pellreg("get", gatewayKey, "CountryCode"), "+43");
  assert.equal(pellreg("get", importKey, "Seconds"), "7");
  assert.equal(pellreg("get", gatewayKey, "ProxyPOP3"), "20999");
}

try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(20000);
  page.on("dialog", (dialog) => dialog.accept());
  if (phase === "first") await firstPhase(page);
  else await againPhase(page);
  for (const answer of answers) {
    assert.ok(!answer.body.includes(password), `${answer.url} carried the user's password`);
  }
  console.log(`settings browser test ${phase} passed`);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
