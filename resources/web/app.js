// The main window in the browser: fills the texts of the chosen language,
// follows the gateway's state by long polling and sends the commands.
"use strict";

const kMaxLines = 10000;  // the gateway keeps no more either
const view = { version: 0, generation: 0, lastId: 0, texts: {}, ended: false };

function text(key) {
  return Object.prototype.hasOwnProperty.call(view.texts, key) ? view.texts[key] : key;
}

async function loadTexts() {
  const response = await fetch("/api/texts");
  const data = await response.json();
  view.texts = data.texts;
  document.documentElement.lang = data.language;
  for (const element of document.querySelectorAll("[data-text]")) {
    element.textContent = text(element.dataset.text);
  }
  document.title = text("caption");
  document.getElementById("cmd-webpage").href = text("webpage.url");
  document.getElementById("about-version").textContent = data.version;
}

function showActivity(state) {
  const list = document.getElementById("activity");
  if (state.generation !== view.generation) {
    list.replaceChildren();  // the log was deleted meanwhile: the reply holds the whole list
    view.generation = state.generation;
  }
  for (const line of state.lines) {
    const item = document.createElement("li");
    item.dataset.id = line.id;
    // Two columns: the mail the line is about (empty for none) and the text.
    const mail = document.createElement("span");
    mail.className = "mail-id";
    mail.textContent = line.mail || "";
    const words = document.createElement("span");
    words.className = "line-text";
    words.textContent = line.text;
    item.append(mail, words);
    list.appendChild(item);
  }
  while (list.children.length > kMaxLines) list.firstElementChild.remove();
  if (state.lines.length > 0) list.lastElementChild.scrollIntoView({ block: "nearest" });
  view.lastId = state.lastId;
}

function showState(state) {
  showActivity(state);
  document.getElementById("status-line").textContent = state.status;
  document.getElementById("info-line").textContent = state.info;
  document.getElementById("fax-counter").textContent = state.faxCount;
  const notices = document.getElementById("notice-list");
  notices.replaceChildren(...state.notices.map((notice) => {
    const item = document.createElement("li");
    item.textContent = notice;
    return item;
  }));
  document.getElementById("notices").hidden = state.notices.length === 0;
  view.version = state.version;
}

function setOffline(offline) {
  const connection = document.getElementById("connection");
  connection.hidden = !offline;
  connection.textContent = offline ? text("page.offline") : "";
}

async function follow() {
  while (!view.ended) {
    const query = new URLSearchParams({
      version: view.version, generation: view.generation, after: view.lastId,
    });
    if (view.version !== 0) query.set("wait", "1");
    try {
      const response = await fetch("/api/state?" + query.toString());
      if (response.status === 503) {
        // Too many open pages wait at once: come back later, still connected.
        const seconds = Number(response.headers.get("Retry-After")) || 5;
        await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
        continue;
      }
      if (!response.ok) throw new Error("HTTP " + response.status);
      showState(await response.json());
      setOffline(false);
    } catch (error) {
      if (view.ended) return;
      setOffline(true);
      await new Promise((resolve) => setTimeout(resolve, 2000));
    }
  }
}

async function command(name) {
  const response = await fetch("/api/" + name, {
    method: "POST",
    headers: { "X-Pellgate-Action": "web" },
  });
  if (!response.ok) throw new Error(name + ": HTTP " + response.status);
}

function closeMenus() {
  for (const menu of document.querySelectorAll("details.menu")) menu.open = false;
}

function wireCommands() {
  document.getElementById("btn-delete-log").addEventListener("click", () => command("delete-log"));
  document.getElementById("btn-import-now").addEventListener("click", () => command("import-now"));
  document.getElementById("cmd-reimport").addEventListener("click", () => {
    closeMenus();
    command("import-now");
  });
  document.getElementById("cmd-quit").addEventListener("click", async () => {
    closeMenus();
    view.ended = true;
    await command("quit");
    document.querySelector("main").hidden = true;
    document.getElementById("ended").hidden = false;
  });
  document.getElementById("cmd-about").addEventListener("click", () => {
    closeMenus();
    document.getElementById("about").showModal();
  });
  document.getElementById("cmd-webpage").addEventListener("click", closeMenus);
}

window.addEventListener("DOMContentLoaded", async () => {
  wireCommands();
  try {
    await loadTexts();
  } catch (error) {
    setOffline(true);
  }
  follow();
});
