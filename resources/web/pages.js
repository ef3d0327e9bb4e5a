// What the settings pages share: texts of the chosen language, the settings
// API, reasons shown beside their fields, and the hint panel.

const state = { texts: {} };

export function text(key) {
  return Object.prototype.hasOwnProperty.call(state.texts, key) ? state.texts[key] : key;
}

export async function loadTexts() {
  const response = await fetch("/api/texts");
  const data = await response.json();
  state.texts = data.texts;
  document.documentElement.lang = data.language;
  for (const element of document.querySelectorAll("[data-text]")) element.textContent = text(element.dataset.text);
  for (const element of document.querySelectorAll("[data-title]")) document.title = text(element.dataset.title);
  return data.language;
}

export async function getJson(path) {
  const response = await fetch(path, { cache: "no-store" });
  if (!response.ok) throw new Error(path + ": HTTP " + response.status);
  return response.json();
}

// A changing request; the answer's body whatever the status, so refusals
// and a failed save reach the page.
export async function postJson(path, body) {
  const response = await fetch(path, {
    method: "POST",
    headers: { "X-Pellgate-Action": "web", "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  try {
    return await response.json();
  } catch (error) {
    return { accepted: false, saved: false, error: "HTTP " + response.status };
  }
}

// Puts each refusal beside its field (an element with data-reason-for) in
// `scope`, clears the others; refusals without a place go to `fallback`.
export function showRefusals(scope, refusals, fallback) {
  for (const element of scope.querySelectorAll("[data-reason-for]")) element.textContent = "";
  const unplaced = [];
  for (const refusal of refusals || []) {
    const place = scope.querySelector(`[data-reason-for="${CSS.escape(refusal.field)}"]`);
    if (place) {
      place.textContent = place.textContent ? place.textContent + " " + refusal.text : refusal.text;
    } else {
      unplaced.push(refusal.text);
    }
  }
  if (fallback) fallback.textContent = unplaced.join(" ");
}

// Clears the reasons of one field (after a successful check).
export function clearRefusal(scope, field) {
  const place = scope.querySelector(`[data-reason-for="${CSS.escape(field)}"]`);
  if (place) place.textContent = "";
}

// The outcome line of a page: saved, refused, or changed but not saved.
export function showOutcome(element, outcome) {
  element.classList.toggle("problem", !(outcome.accepted && outcome.saved));
  if (outcome.accepted && outcome.saved) {
    element.textContent = text("settings.saved");
  } else if (outcome.accepted) {
    element.textContent = outcome.error || text("settings.notSaved");
  } else {
    element.textContent = outcome.error || text("settings.refused");
  }
}

// The hint panel of one page or dialog: shows the hint of the focused field
// (data-hint="IDC_..."); the field shown last is not loaded again.
export class HintPanel {
  constructor(scope, panel) {
    this.panel = panel;
    this.shown = null;
    this.loads = 0;
    scope.addEventListener("focusin", (event) => {
      const field = event.target.closest("[data-hint]");
      if (field && scope.contains(field)) this.show(field.dataset.hint);
    });
  }

  async show(key) {
    if (key === this.shown) return;
    this.shown = key;
    this.loads += 1;
    const response = await fetch("/api/hint?key=" + encodeURIComponent(key));
    if (!response.ok) return;  // no section: the panel stays as it was
    const hint = await response.json();
    if (this.shown === key) this.panel.textContent = hint.text.replace(/\r\n/g, "\n").trim();
  }
}

// "#NAME#" in place of the selection of a text field, the caret after it.
export function insertField(textarea, field) {
  const start = textarea.selectionStart;
  const end = textarea.selectionEnd;
  const inserted = "#" + field + "#";
  textarea.value = textarea.value.slice(0, start) + inserted + textarea.value.slice(end);
  textarea.selectionStart = textarea.selectionEnd = start + inserted.length;
  textarea.focus();
}

// Fills a <select> with names, keeping `selected` (added when missing, so a
// stored value is never silently replaced by the first entry).
export function fillSelect(select, names, selected, emptyLabel) {
  const options = [];
  if (emptyLabel !== undefined) options.push(new Option(emptyLabel, ""));
  for (const name of names) options.push(new Option(name, name));
  if (selected && !names.includes(selected)) options.push(new Option(selected, selected));
  select.replaceChildren(...options);
  select.value = selected || "";
}

// The journal chooser: a dialog listing folders and .dbf files below a
// directory; resolves with the chosen file's path or null.
export function chooseJournal(dialog) {
  const list = dialog.querySelector(".chooser-list");
  const where = dialog.querySelector(".chooser-directory");
  return new Promise((resolve) => {
    async function open(directory) {
      const listing = await getJson("/api/journal-chooser?dir=" + encodeURIComponent(directory || ""));
      where.textContent = listing.directory;
      const items = [];
      if (listing.parent && listing.parent !== listing.directory) {
        items.push(entryButton("..", true, () => open(listing.parent)));
      }
      for (const entry of listing.entries) {
        const path = listing.directory.replace(/\/$/, "") + "/" + entry.name;
        items.push(entryButton(entry.name, entry.directory, () => {
          if (entry.directory) {
            open(path);
          } else {
            finish(path);
          }
        }));
      }
      list.replaceChildren(...items);
    }
    function entryButton(name, isDirectory, action) {
      const item = document.createElement("li");
      const button = document.createElement("button");
      button.type = "button";
      button.className = isDirectory ? "chooser-folder" : "chooser-file";
      button.textContent = isDirectory ? name + "/" : name;
      button.addEventListener("click", action);
      item.append(button);
      return item;
    }
    function finish(path) {
      dialog.close();
      resolve(path);
    }
    dialog.querySelector(".chooser-cancel").onclick = () => finish(null);
    dialog.showModal();
    open("");
  });
}
