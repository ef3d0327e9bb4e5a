// The fax user form, shared by the users page and the basic setup. The
// password is never shown: the field says whether one is set and a typed
// one replaces it.
import { fillSelect, postJson, showRefusals, text } from "./pages.js";

// Opens the form for `user` (null: a new one) at `index`; resolves true when
// the gateway took and saved it, false on Cancel.
export function editFaxUser(dialog, coverPages, user, index) {
  const field = (name) => dialog.querySelector(`[data-user="${name}"]`);
  const outcome = dialog.querySelector(".dialog-outcome");
  for (const name of ["alias", "email", "msn"]) field(name).value = user ? user[name] : "";
  field("password").value = "";
  field("password").placeholder = user && user.passwordSet ? text("password.set") : text("password.notSet");
  fillSelect(field("frontPage"), coverPages, user ? user.frontPage : "", "");
  field("viaExternalServer").checked = Boolean(user && user.viaExternalServer);
  showRefusals(dialog, [], outcome);

  return new Promise((resolve) => {
    const ok = dialog.querySelector(".dialog-ok");
    const cancel = dialog.querySelector(".dialog-cancel");
    function finish(result) {
      ok.onclick = null;
      cancel.onclick = null;
      dialog.close();
      resolve(result);
    }
    ok.onclick = async () => {
      const form = {
        alias: field("alias").value.trim(),
        email: field("email").value.trim(),
        msn: field("msn").value.trim(),
        frontPage: field("frontPage").value,
        viaExternalServer: field("viaExternalServer").checked,
      };
      if (field("password").value !== "") form.password = field("password").value;
      const answer = user
        ? await postJson("/api/users/change", { index, seenEmail: user.email, user: form })
        : await postJson("/api/users/add", { user: form });
      showRefusals(dialog, answer.refusals, outcome);
      if (answer.accepted && !answer.saved) {
        // Taken, but it holds only until the gateway stops: say so and stay.
        outcome.textContent = answer.error || text("settings.notSaved");
        outcome.classList.add("problem");
        ok.onclick = () => finish(true);
        return;
      }
      if (answer.accepted) finish(true);
      else if (!answer.refusals || answer.refusals.length === 0) outcome.textContent = answer.error || "";
    };
    cancel.onclick = () => finish(false);
    dialog.showModal();
  });
}

// The list of users as table rows; `onSelect(index)` when a row is chosen.
export function fillUserRows(tbody, users, columns, onSelect) {
  const rows = users.map((user, index) => {
    const row = document.createElement("tr");
    row.dataset.index = index;
    for (const column of columns) {
      const cell = document.createElement("td");
      cell.textContent = user[column];
      row.append(cell);
    }
    row.addEventListener("click", () => {
      for (const other of tbody.children) other.classList.toggle("selected", other === row);
      onSelect(index);
    });
    return row;
  });
  tbody.replaceChildren(...rows);
}
