// Editing the one settings record the way the settings pages and the command
// line do: every value by its stored name with the checks of its field, the
// extension list, and the fax users (whose list is stored enciphered). Every
// accepted edit is saved at once, and only what it changes (the values it
// names, the user list); a refused one changes nothing. Not here: how a page
// or a command shows the result.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/shell/FaxUserRecord.h"
#include "gateway/shell/GatewaySettings.h"

namespace shell {

class TextTable;

// Why a value was not taken: the field it belongs beside (the stored name,
// "Extensions" or a fax user form field) and the reason as a key of the text
// tables whose "%s" is filled with `detail`.
struct EditRefusal {
  std::string field;
  std::string reason;
  std::string detail;

  std::string Text(const TextTable& texts) const;
  bool operator==(const EditRefusal&) const = default;
};

struct EditOutcome {
  // Not empty: nothing was changed.
  std::vector<EditRefusal> refusals;
  // With no refusals: false when the change holds in the running gateway but
  // could not be written (the reason is traced), so it ends with the gateway.
  bool saved = false;

  bool Accepted() const { return refusals.empty(); }
};

// What the checks ask outside the record. Each member has a default
// (DefaultEditEnvironment) that asks the running system.
struct EditEnvironment {
  std::function<std::vector<std::string>()> printers;      // names of the local printers
  std::function<bool()> quickViewAvailable;                 // the "quickview" print method reports itself available
  std::function<std::vector<std::string>()> coverPages;     // front page names, without ".rtf"
};
EditEnvironment DefaultEditEnvironment();

// One setting as shown: passwords never leave with their value, only
// whether one is set.
struct SettingValue {
  std::string name;
  std::string value;      // empty for a secret
  bool secret = false;
  bool isSet = false;     // for a secret: a password is stored
  bool readOnly = false;  // kept by the gateway itself (journal change time)
};

// One row of the extension list: ".doc" and the window-title pattern.
struct ExtensionRow {
  std::string extension;
  std::string prefix;
  bool operator==(const ExtensionRow&) const = default;
};
// An entry split at its first ":"; an entry without ":" is all extension.
ExtensionRow SplitExtensionEntry(const std::string& entry);
// Extension, ":" and prefix.
std::string JoinExtensionEntry(const ExtensionRow& row);
// A "." in front unless there is one already: "doc" -> ".doc".
std::string WithLeadingDot(const std::string& extension);

// A fax user as the form edits it: no password means "keep the stored one".
struct FaxUserEdit {
  std::string email;
  std::string msn;
  std::string frontPage;
  std::string alias;
  std::optional<std::string> password;
  int32_t viaExternalServer = 0;
};

// A fax user as shown: whether a password is set, never the password.
struct FaxUserView {
  std::string email;
  std::string msn;
  std::string frontPage;
  std::string alias;
  bool passwordSet = false;
  int32_t viaExternalServer = 0;
};

// A page's confirmation: values by stored name, and the extension list when
// the page edits it. Checked as a whole, applied as a whole.
struct SettingsChange {
  std::vector<std::pair<std::string, std::string>> values;
  std::optional<std::vector<ExtensionRow>> extensions;
};

class SettingsEditor {
 public:
  explicit SettingsEditor(GatewaySettings& settings, EditEnvironment environment = DefaultEditEnvironment());

  // Every single value by stored name (texts, numbers, the mail templates by
  // file name), in declaration order.
  std::vector<SettingValue> Show() const;
  // One of them, the name compared without case; nullopt for an unknown name.
  std::optional<SettingValue> Show(const std::string& name) const;
  std::vector<ExtensionRow> Extensions() const;

  // Checks every value, then takes all of them and saves, or takes none.
  // Names compare without case; a mail template is named by its file name.
  EditOutcome Apply(const SettingsChange& change);
  // The refusals Apply would give, changing nothing (for checking a field
  // as it is entered).
  std::vector<EditRefusal> Check(const SettingsChange& change) const;

  std::vector<FaxUserView> FaxUsers() const;
  // The position of the first user whose alias, else e-mail address, equals
  // `who` (e-mail without case); nullopt when none.
  std::optional<std::size_t> FindFaxUser(const std::string& who) const;
  EditOutcome AddFaxUser(const FaxUserEdit& user);
  // `index` with the e-mail address the caller saw there, so that an edit
  // meant for a row another page has moved meanwhile is refused.
  EditOutcome ChangeFaxUser(std::size_t index, const std::string& seenEmail, const FaxUserEdit& user);
  EditOutcome RemoveFaxUser(std::size_t index, const std::string& seenEmail);

 private:
  // Also gives the extension entries as they would be stored.
  std::vector<EditRefusal> CheckChange(const SettingsChange& change, std::vector<std::string>& entries) const;
  std::optional<EditRefusal> CheckValue(const std::string& name, const std::string& value) const;
  std::vector<EditRefusal> CheckFaxUser(const FaxUserEdit& user, std::optional<std::size_t> replacing,
                                        const std::vector<FaxUserRecord>& users) const;
  EditOutcome ReplaceFaxUsers(std::vector<FaxUserRecord> users);

  GatewaySettings& settings_;
  EditEnvironment environment_;
};

// The number of distinct e-mail addresses among the users (without case).
std::size_t DistinctAddressCount(const std::vector<FaxUserView>& users);

// The basic setup opens by itself: no fax user, or only the one the first
// start made ("localuser" with the gateway's own mailbox), so nobody has set
// up the gateway yet.
bool NeedsBasicSetup(const std::vector<FaxUserView>& users);

// The basic setup's journal status: the text key of "OK" when the journal
// path names a file that can be read, of "Fehler" / "Error" otherwise (a
// path that is set but leads nowhere is no journal either).
std::string JournalStatusKey(const GatewaySettings& settings);

// The 22 fields of a fax journal record a template may carry as "#NAME#".
const std::vector<std::string>& TemplateFieldNames();

}  // namespace shell
