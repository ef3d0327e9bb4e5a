// The settings sheet: seven pages over the one settings record. Each page's
// OK sends its fields (and the main page its extension list) and shows every
// refusal beside its field; a field is also checked as soon as it is left.
import {
  HintPanel, chooseJournal, clearRefusal, fillSelect, getJson, insertField, loadTexts, postJson, showOutcome,
  showRefusals, text,
} from "./pages.js";
import { editFaxUser, fillUserRows } from "./userform.js";

// `shown`: each field's value as filled in, so OK sends only what the user
// changed; a value stored meanwhile by the import or by pellreg stays.
const view = { data: null, shown: {}, extensions: [], selectedExtension: -1, selectedUser: -1 };
window.pellHintPanels = [];

async function reload() {
  view.data = await getJson("/api/settings");
  fillAll();
}

// --- generic fields ----------------------------------------------------

function settingFields(scope) {
  return [...scope.querySelectorAll("[data-setting]")];
}

function fillField(element) {
  const name = element.dataset.setting;
  const data = view.data;
  if (element.dataset.secret !== undefined) {
    element.value = "";
    element.placeholder = data.secrets[name] ? text("password.set") : text("password.notSet");
  } else if (element.type === "checkbox") {
    element.checked = data.values[name] === "1";
  } else {
    element.value = data.values[name] ?? "";
  }
}

// What a field sends: a password only when one was typed.
function fieldValue(element) {
  if (element.type === "checkbox") return element.checked ? "1" : "0";
  return element.value;
}

function pageValues(scope) {
  const values = {};
  for (const element of settingFields(scope)) {
    if (element.disabled) continue;
    if (element.dataset.secret !== undefined && element.value === "") continue;
    const value = fieldValue(element);
    if (element.dataset.secret === undefined && value === view.shown[element.dataset.setting]) continue;
    values[element.dataset.setting] = value;
  }
  return values;
}

function extensionsChanged() {
  return JSON.stringify(view.extensions) !== JSON.stringify(view.data.extensions);
}

async function checkField(scope, element) {
  if (element.dataset.secret !== undefined && element.value === "") return;
  const name = element.dataset.setting;
  const answer = await postJson("/api/settings/check", { values: { [name]: fieldValue(element) } });
  clearRefusal(scope, name);
  for (const refusal of answer.refusals || []) {
    const place = scope.querySelector(`[data-reason-for="${CSS.escape(refusal.field)}"]`);
    if (place) place.textContent = refusal.text;
  }
}

function wirePage(section, extra) {
  for (const element of settingFields(section)) {
    element.addEventListener("change", () => checkField(section, element));
  }
  const outcome = section.querySelector(".outcome");
  section.querySelector(".page-ok")?.addEventListener("click", async () => {
    const body = { values: pageValues(section), ...(extra ? extra() : {}) };
    const answer = await postJson("/api/settings", body);
    showRefusals(section, answer.refusals, null);
    showOutcome(outcome, answer);
    if (answer.accepted) {
      await reload();
      showOutcome(outcome, answer);
    }
  });
  section.querySelector(".page-cancel")?.addEventListener("click", () => {
    showRefusals(section, [], null);
    outcome.textContent = "";
    fillAll();
  });
}

// --- main settings page ------------------------------------------------

function fillExtensions() {
  const tbody = document.querySelector("#extensions tbody");
  tbody.replaceChildren(...view.extensions.map((row, index) => {
    const tr = document.createElement("tr");
    for (const value of [row.extension, row.prefix]) {
      const cell = document.createElement("td");
      cell.textContent = value;
      tr.append(cell);
    }
    tr.classList.toggle("selected", index === view.selectedExtension);
    tr.addEventListener("click", () => {
      view.selectedExtension = index;
      fillExtensions();
    });
    return tr;
  }));
}

function withLeadingDot(extension) {
  return extension.startsWith(".") ? extension : "." + extension;
}

// The extension dialog; a new row goes at the end, an edited one stays in place.
function editExtension(index) {
  const dialog = document.getElementById("extension-dialog");
  const ext = document.getElementById("extension-ext");
  const prefix = document.getElementById("extension-prefix");
  const row = index >= 0 ? view.extensions[index] : { extension: "", prefix: "" };
  ext.value = row.extension;
  prefix.value = row.prefix;
  showRefusals(dialog, [], null);
  dialog.querySelector(".dialog-ok").onclick = async () => {
    const edited = { extension: ext.value.trim(), prefix: prefix.value };
    const rows = view.extensions.slice();
    if (index >= 0) rows[index] = edited; else rows.push(edited);
    const answer = await postJson("/api/settings/check", { extensions: rows });
    if (!answer.accepted) {
      showRefusals(dialog, answer.refusals, null);
      return;
    }
    edited.extension = withLeadingDot(edited.extension);
    view.extensions = rows;
    view.selectedExtension = index >= 0 ? index : rows.length - 1;
    fillExtensions();
    dialog.close();
  };
  dialog.querySelector(".dialog-cancel").onclick = () => dialog.close();
  dialog.showModal();
}

function wireMainPage() {
  const section = document.getElementById("page-main");
  document.getElementById("extension-add").addEventListener("click", () => editExtension(-1));
  document.getElementById("extension-change").addEventListener("click", () => {
    if (view.selectedExtension >= 0) editExtension(view.selectedExtension);
  });
  document.getElementById("extension-remove").addEventListener("click", () => {
    if (view.selectedExtension < 0) return;
    view.extensions.splice(view.selectedExtension, 1);
    view.selectedExtension = -1;
    fillExtensions();
  });
  wirePage(section, () => (extensionsChanged() ? { extensions: view.extensions } : {}));
}

// --- users page --------------------------------------------------------

function fillUsers() {
  fillUserRows(document.querySelector("#users tbody"), view.data.users, ["email", "msn", "frontPage"], (index) => {
    view.selectedUser = index;
  });
  document.getElementById("distinct-addresses").textContent = view.data.distinctAddresses;
}

function wireUsersPage() {
  const section = document.getElementById("page-users");
  const dialog = document.getElementById("user-dialog");
  const outcome = section.querySelector(".user-outcome");
  const edit = async (index) => {
    const user = index >= 0 ? view.data.users[index] : null;
    if (await editFaxUser(dialog, view.data.coverPages, user, index)) {
      view.selectedUser = -1;
      await reload();
    }
  };
  document.getElementById("user-add").addEventListener("click", () => edit(-1));
  document.getElementById("user-change").addEventListener("click", () => {
    if (view.selectedUser >= 0) edit(view.selectedUser);
  });
  document.getElementById("user-remove").addEventListener("click", async () => {
    if (view.selectedUser < 0) return;
    const user = view.data.users[view.selectedUser];
    const answer = await postJson("/api/users/remove", { index: view.selectedUser, seenEmail: user.email });
    showOutcome(outcome, answer);
    if (!answer.accepted) outcome.textContent = answer.refusals.map((refusal) => refusal.text).join(" ");
    view.selectedUser = -1;
    await reload();
  });
  wirePage(section);
}

// --- mail templates page -----------------------------------------------

function wireTemplatesPage() {
  const section = document.getElementById("page-templates");
  const dialog = document.getElementById("editor-dialog");
  const textarea = document.getElementById("editor-text");
  const fieldList = document.getElementById("editor-field");
  const outcome = dialog.querySelector(".dialog-outcome");
  document.getElementById("editor-insert").addEventListener("click", () => insertField(textarea, fieldList.value));
  for (const button of section.querySelectorAll("[data-template]")) {
    button.addEventListener("click", () => {
      const name = button.dataset.template;
      // The notice about what was not faxed has fields of its own.
      const fields = button.dataset.fields ? button.dataset.fields.split(" ") : view.data.templateFields;
      fillSelect(fieldList, fields, fields.includes("PAGES") ? "PAGES" : fields[0]);
      textarea.value = (view.data.values[name] || "").replace(/\r\n/g, "\n");
      outcome.textContent = "";
      dialog.querySelector(".dialog-ok").onclick = async () => {
        const answer = await postJson("/api/settings", { values: { [name]: textarea.value } });
        showOutcome(outcome, answer);
        if (answer.accepted) {
          await reload();
          if (answer.saved) dialog.close();
          showOutcome(section.querySelector(".outcome"), answer);
        } else {
          outcome.textContent = answer.refusals.map((refusal) => refusal.text).join(" ");
        }
      };
      dialog.querySelector(".dialog-cancel").onclick = () => dialog.close();
      dialog.showModal();
      textarea.focus();
      textarea.setSelectionRange(0, 0);
    });
  }
}

// --- front pages page --------------------------------------------------

function showFrontPage(name) {
  const preview = document.getElementById("frontpage-preview");
  const query = "name=" + encodeURIComponent(name);
  document.getElementById("frontpage-download").href = "/api/frontpages/file?" + query;
  document.getElementById("frontpage-pdf").href = "/api/frontpages/preview?" + query;
  preview.alt = name;
  preview.src = name ? "/api/frontpages/preview?format=png&" + query + "&at=" + Date.now() : "";
}

function fillFrontPages(selected) {
  const list = document.getElementById("frontpage-list");
  const names = view.data.coverPages;
  fillSelect(list, names, selected && names.includes(selected) ? selected : names[0] || "");
  showFrontPage(list.value);
}

function askName() {
  const dialog = document.getElementById("name-dialog");
  const input = document.getElementById("name-input");
  input.value = "";
  return new Promise((resolve) => {
    dialog.querySelector(".dialog-ok").onclick = () => {
      dialog.close();
      resolve(input.value.trim());
    };
    dialog.querySelector(".dialog-cancel").onclick = () => {
      dialog.close();
      resolve(null);
    };
    dialog.showModal();
  });
}

function wireFrontPagesPage() {
  const section = document.getElementById("page-frontpages");
  const outcome = section.querySelector(".outcome");
  const list = document.getElementById("frontpage-list");
  list.addEventListener("change", () => showFrontPage(list.value));
  const after = async (answer, select) => {
    showOutcome(outcome, answer);
    await reload();
    fillFrontPages(select);
  };
  document.getElementById("frontpage-new").addEventListener("click", async () => {
    const name = await askName();
    if (!name) return;
    await after(await postJson("/api/frontpages/new", { name }), name);
  });
  document.getElementById("frontpage-upload").addEventListener("change", async (event) => {
    const file = event.target.files[0];
    const name = list.value;
    if (!file || !name) return;
    const response = await fetch("/api/frontpages/upload?name=" + encodeURIComponent(name), {
      method: "POST",
      headers: { "X-Pellgate-Action": "web", "Content-Type": "application/rtf" },
      body: await file.arrayBuffer(),
    });
    event.target.value = "";
    await after(await response.json(), name);
  });
  document.getElementById("frontpage-open").addEventListener("click", async () => {
    if (!list.value) return;
    const answer = await postJson("/api/frontpages/open", { name: list.value });
    showOutcome(outcome, answer);
    if (answer.accepted) outcome.textContent = "";
  });
  document.getElementById("frontpage-delete").addEventListener("click", async () => {
    const name = list.value;
    if (!name || !window.confirm(text("frontPage.confirmDelete").replace("%s", name))) return;
    await after(await postJson("/api/frontpages/delete", { name }), null);
  });
}

// --- fax import, POP3 and SMTP pages -----------------------------------

// The folder browser: a tree of the stores whose folders are read from the
// gateway when a node is opened; resolves with the chosen folder or null.
function chooseFolder() {
  const dialog = document.getElementById("folder-dialog");
  const tree = dialog.querySelector(".folder-tree");
  const outcome = dialog.querySelector(".dialog-outcome");
  let chosen = null;
  async function fill(list, store, folder) {
    const query = new URLSearchParams({ store: store || "", folder: folder || "" });
    const response = await fetch("/api/folders?" + query.toString());
    const answer = await response.json();
    if (!response.ok) {
      outcome.textContent = answer.error || "HTTP " + response.status;
      outcome.classList.add("problem");
      return;
    }
    list.replaceChildren(...answer.folders.map((entry) => node(entry, !store)));
  }
  function node(entry, isStore) {
    const item = document.createElement("li");
    item.setAttribute("role", "treeitem");
    const toggle = document.createElement("button");
    toggle.type = "button";
    toggle.className = "folder-toggle";
    toggle.textContent = entry.hasChildren ? "+" : " ";
    toggle.disabled = !entry.hasChildren;
    const name = document.createElement("button");
    name.type = "button";
    name.className = "folder-name";
    name.textContent = entry.name;
    const children = document.createElement("ul");
    children.hidden = true;
    toggle.addEventListener("click", async () => {
      if (children.hidden && !children.dataset.read) {
        children.dataset.read = "1";
        await fill(children, entry.store, entry.entry);
      }
      children.hidden = !children.hidden;
      toggle.textContent = children.hidden ? "+" : "-";
    });
    name.addEventListener("click", () => {
      for (const other of tree.querySelectorAll(".folder-name")) other.classList.toggle("selected", other === name);
      chosen = isStore ? null : entry;
    });
    item.append(toggle, name, children);
    return item;
  }
  outcome.textContent = "";
  tree.replaceChildren();
  return new Promise((resolve) => {
    dialog.querySelector(".dialog-ok").onclick = () => {
      if (!chosen) return;
      dialog.close();
      resolve(chosen);
    };
    dialog.querySelector(".dialog-cancel").onclick = () => {
      dialog.close();
      resolve(null);
    };
    dialog.showModal();
    fill(tree, "", "");
  });
}

function wireImportPage() {
  const section = document.getElementById("page-import");
  for (const button of section.querySelectorAll("[data-choose-folder]")) {
    button.addEventListener("click", async () => {
      const folder = await chooseFolder();
      if (!folder) return;
      const which = button.dataset.chooseFolder;
      document.getElementById(which + "FolderName").value = folder.name;
      document.getElementById(which + "FolderEntryID").value = folder.entry;
      document.getElementById(which + "FolderStoreID").value = folder.store;
    });
  }
  document.getElementById("journal-choose").addEventListener("click", async () => {
    const path = await chooseJournal(document.getElementById("chooser-dialog"));
    if (!path) return;
    const field = document.getElementById("DirectoryName");
    field.value = path;
    checkField(section, field);
  });
  wirePage(section);
}

function sameAsPop3Changed() {
  const same = document.getElementById("SameAsPOP3").checked;
  for (const id of ["SMTPUsername", "SMTPPassword"]) document.getElementById(id).disabled = same;
}

function wireSmtpPage() {
  document.getElementById("SameAsPOP3").addEventListener("change", sameAsPop3Changed);
  wirePage(document.getElementById("page-smtp"));
}

// --- the sheet ---------------------------------------------------------

function fillAll() {
  const data = view.data;
  fillSelect(document.getElementById("PrinterName"), data.printers, data.values.PrinterName);
  fillSelect(document.getElementById("Profile"), data.profiles, data.values.Profile, text("profile.default"));
  view.shown = {};
  for (const element of document.querySelectorAll("[data-setting]")) {
    if (element.id !== "PrinterName" && element.id !== "Profile") fillField(element);  // lists filled above
    view.shown[element.dataset.setting] = fieldValue(element);
  }
  document.getElementById("QuickViewPlus").disabled = !data.quickViewAvailable;
  view.extensions = data.extensions.map((row) => ({ ...row }));
  view.selectedExtension = -1;
  fillExtensions();
  fillUsers();
  fillFrontPages(document.getElementById("frontpage-list").value);
  document.getElementById("frontpage-open").hidden = !data.desktop;
  sameAsPop3Changed();
}

function showPage(name) {
  for (const section of document.querySelectorAll("section.page")) section.hidden = section.id !== "page-" + name;
  for (const tab of document.querySelectorAll("[data-page]")) {
    tab.setAttribute("aria-selected", String(tab.dataset.page === name));
  }
}

window.addEventListener("DOMContentLoaded", async () => {
  await loadTexts();
  for (const scope of document.querySelectorAll("section.page, dialog")) {
    const panel = scope.querySelector("[data-hint-panel]");
    if (panel) window.pellHintPanels.push(new HintPanel(scope, panel));
  }
  for (const tab of document.querySelectorAll("[data-page]")) {
    tab.addEventListener("click", () => {
      history.replaceState(null, "", "#" + tab.dataset.page);
      showPage(tab.dataset.page);
    });
  }
  wireMainPage();
  wireImportPage();
  wireUsersPage();
  wireTemplatesPage();
  wireFrontPagesPage();
  wirePage(document.getElementById("page-pop3"));
  wireSmtpPage();
  await reload();
  showPage(location.hash.slice(1) || "main");
  document.body.dataset.ready = "1";
});
