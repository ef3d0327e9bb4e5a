// See LocalSettingsAccess.h.
#include "gateway/shell/LocalSettingsAccess.h"

#include "gateway/shell/AnsiText.h"
#include "gateway/shell/DisplayText.h"
#include "gateway/shell/SettingsEdit.h"
#include "gateway/shell/TextTable.h"

namespace shell {
namespace {

// Texts follow the language taken from the environment, looked up again on each call.
const TextTable& Texts() { return TextTable::For(LanguageFromEnvironment()); }

// Accepted and saved are copied from the editor's outcome; each refusal becomes "field: text" in
// display form.
AccessOutcome FromEdit(const EditOutcome& outcome) {
  AccessOutcome result;
  result.accepted = outcome.Accepted();
  result.saved = outcome.saved;
  for (const EditRefusal& refusal : outcome.refusals)
    result.refusals.push_back(refusal.field + ": " + DisplayText(refusal.Text(Texts())));
  // No gateway holds the change in memory here: unsaved is lost.
  if (result.accepted && !result.saved) result.error = "the settings could not be written (pellgate --check-config names the file)";
  return result;
}

// The record keeps Windows-1252; a character it cannot hold is refused
// beside its field, as the pages do.
bool Stored(const std::string& utf8, const std::string& field, std::string& stored, AccessOutcome& refused) {
  // On failure the refusal goes into `refused` and `stored` keeps its old value.
  std::optional<std::string> text = Windows1252FromUtf8(utf8);
  if (text) {
    stored = *text;
    return true;
  }
  refused.refusals.push_back(field + ": " + Texts().Get("refuse.codePage"));
  return false;
}

bool StoredUser(const FaxUserForm& form, FaxUserEdit& edit, AccessOutcome& refused) {
  // Single & rather than && runs every conversion, so each field that Windows-1252 cannot hold is
  // refused, not only the first.
  bool ok = Stored(form.email, "email", edit.email, refused) & Stored(form.msn, "msn", edit.msn, refused) &
            Stored(form.frontPage, "frontPage", edit.frontPage, refused) &
            Stored(form.alias, "alias", edit.alias, refused);
  if (form.password) {
    std::string password;
    // Stored runs before "&& ok", so the password is still checked and refused when an earlier
    // field already failed.
    ok = Stored(*form.password, "password", password, refused) && ok;
    // Set even when its conversion failed; the false result then makes every caller return the
    // refusals instead of applying the edit.
    edit.password = password;
  }
  edit.viaExternalServer = form.viaExternalServer;
  return ok;
}

}  // namespace

LocalSettingsAccess::LocalSettingsAccess(GatewaySettings& settings)
    : editor_(std::make_unique<SettingsEditor>(settings)) {}

LocalSettingsAccess::~LocalSettingsAccess() = default;

// The error argument is left untouched; the rows come from the editor's values, converted for
// display.
std::vector<SettingRow> LocalSettingsAccess::Values(std::string&) {
  std::vector<SettingRow> rows;
  for (const SettingValue& value : editor_->Show())
    rows.push_back({value.name, DisplayText(value.value), value.secret, value.isSet, value.readOnly});
  return rows;
}

std::vector<FaxUserRow> LocalSettingsAccess::Users(std::string&) {
  std::vector<FaxUserRow> rows;
  for (const FaxUserView& user : editor_->FaxUsers()) {
    rows.push_back({DisplayText(user.email), DisplayText(user.msn), DisplayText(user.frontPage),
                    DisplayText(user.alias), user.passwordSet, user.viaExternalServer});
  }
  return rows;
}

std::vector<std::string> LocalSettingsAccess::Extensions(std::string&) {
  std::vector<std::string> entries;
  // Each extension row is joined into one entry string before it is converted for display.
  for (const ExtensionRow& row : editor_->Extensions()) entries.push_back(DisplayText(JoinExtensionEntry(row)));
  return entries;
}

AccessOutcome LocalSettingsAccess::Set(const std::string& name, const std::string& value) {
  AccessOutcome refused;
  std::string stored;
  // A value Windows-1252 cannot hold is refused before the editor sees it.
  if (!Stored(value, name, stored, refused)) return refused;
  // One named value and std::nullopt in place of extension rows.
  return FromEdit(editor_->Apply(SettingsChange{{{name, stored}}, std::nullopt}));
}

AccessOutcome LocalSettingsAccess::SetExtensions(const std::vector<std::string>& entries) {
  AccessOutcome refused;
  std::vector<ExtensionRow> rows;
  // Every entry is converted so all failing ones are listed; any refusal keeps the whole list from
  // reaching the editor.
  for (const std::string& entry : entries) {
    std::string stored;
    if (Stored(entry, "Extensions", stored, refused)) rows.push_back(SplitExtensionEntry(stored));
  }
  if (!refused.refusals.empty()) return refused;
  // The rows go in as the change's extension rows, with an empty list of named values.
  return FromEdit(editor_->Apply(SettingsChange{{}, rows}));
}

AccessOutcome LocalSettingsAccess::AddUser(const FaxUserForm& user) {
  AccessOutcome refused;
  FaxUserEdit edit;
  if (!StoredUser(user, edit, refused)) return refused;
  return FromEdit(editor_->AddFaxUser(edit));
}

AccessOutcome LocalSettingsAccess::ChangeUser(std::size_t index, const std::string& seenEmail,
                                              const FaxUserForm& user) {
  AccessOutcome refused;
  FaxUserEdit edit;
  std::string seen;
  // With ||, a failing form skips the conversion of the seen e-mail, so only the form's refusals
  // are reported.
  if (!StoredUser(user, edit, refused) || !Stored(seenEmail, "email", seen, refused)) return refused;
  return FromEdit(editor_->ChangeFaxUser(index, seen, edit));
}

AccessOutcome LocalSettingsAccess::RemoveUser(std::size_t index, const std::string& seenEmail) {
  AccessOutcome refused;
  std::string seen;
  if (!Stored(seenEmail, "email", seen, refused)) return refused;
  return FromEdit(editor_->RemoveFaxUser(index, seen));
}

}  // namespace shell
