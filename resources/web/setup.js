// The basic setup: own codes, the fax users, the journal ("OK" once one is
// chosen, "Fehler" / "Error" while none is) and the fax folders. Opened by
// the main page by itself while nobody has set the gateway up.
import {
  HintPanel, chooseJournal, getJson, loadTexts, postJson, showOutcome, showRefusals, text,
} from "./pages.js";
import { editFaxUser, fillUserRows } from "./userform.js";

const view = { data: null };

async function reload() {
  view.data = await getJson("/api/settings");
  for (const name of ["CountryCode", "CityCode"]) document.getElementById(name).value = view.data.values[name];
  document.getElementById("journal-status").textContent = view.data.journalStatus;
  fillUserRows(document.querySelector("#users tbody"), view.data.users, ["email"], () => {});
}

window.addEventListener("DOMContentLoaded", async () => {
  await loadTexts();
  const main = document.getElementById("setup");
  window.pellHintPanel = new HintPanel(main, main.querySelector("[data-hint-panel]"));
  const outcome = main.querySelector(".outcome");

  document.getElementById("journal-find").addEventListener("click", async () => {
    const path = await chooseJournal(document.getElementById("chooser-dialog"));
    if (!path) return;
    const answer = await postJson("/api/settings", { values: { DirectoryName: path } });
    showRefusals(main, answer.refusals, null);
    showOutcome(outcome, answer);
    await reload();
  });
  document.getElementById("user-add").addEventListener("click", async () => {
    if (await editFaxUser(document.getElementById("user-dialog"), view.data.coverPages, null, -1)) await reload();
  });
  document.getElementById("create-folders").addEventListener("click", async () => {
    if (!window.confirm(text("setup.createFoldersQuestion"))) return;
    const answer = await postJson("/api/create-fax-folders", {});
    const place = main.querySelector(".folders-outcome");
    showOutcome(place, answer);
    if (answer.accepted && answer.saved) place.textContent = text("folders.created");
  });
  main.querySelector(".page-ok").addEventListener("click", async () => {
    // Only what was changed here, so a value stored meanwhile stays.
    const values = {};
    for (const name of ["CountryCode", "CityCode"]) {
      const value = document.getElementById(name).value;
      if (value !== view.data.values[name]) values[name] = value;
    }
    const answer = await postJson("/api/settings", { values });
    showRefusals(main, answer.refusals, null);
    showOutcome(outcome, answer);
    if (answer.accepted) await reload();
  });
  await reload();
  document.body.dataset.ready = "1";
});
