// `pellgate --settings ...` and `pellgate --users ...`: the settings and the
// fax users from the command line, with the checks and the messages of the
// settings pages. Where the edits go is a SettingsAccess: the running
// gateway (so its own record takes them and no later save of it writes them
// over), or the stored settings when no gateway runs.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// Texts on this side are UTF-8, as typed and as shown.
struct SettingRow {
  std::string name;
  std::string value;  // empty for a secret
  bool secret = false;
  bool isSet = false;
  bool readOnly = false;
};

struct FaxUserRow {
  std::string email;
  std::string msn;
  std::string frontPage;
  std::string alias;
  bool passwordSet = false;
  int viaExternalServer = 0;
};

// A user as the form fills it; no password keeps the stored one.
struct FaxUserForm {
  std::string email;
  std::string msn;
  std::string frontPage;
  std::string alias;
  std::optional<std::string> password;
  int viaExternalServer = 0;
};

struct AccessOutcome {
  bool accepted = false;
  bool saved = false;
  std::vector<std::string> refusals;  // "Field: reason", in the user's language
  std::string error;                  // why nothing could be asked or saved
};

class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;
  // Empty with `error` set when the settings cannot be read.
  virtual std::vector<SettingRow> Values(std::string& error) = 0;
  virtual std::vector<FaxUserRow> Users(std::string& error) = 0;
  // The extension list as "ext:prefix" entries.
  virtual std::vector<std::string> Extensions(std::string& error) = 0;
  virtual AccessOutcome Set(const std::string& name, const std::string& value) = 0;
  virtual AccessOutcome SetExtensions(const std::vector<std::string>& entries) = 0;
  virtual AccessOutcome AddUser(const FaxUserForm& user) = 0;
  // `seenEmail`: the address at `index` when it was looked up, so a list
  // changed meanwhile is not edited at the wrong row.
  virtual AccessOutcome ChangeUser(std::size_t index, const std::string& seenEmail, const FaxUserForm& user) = 0;
  virtual AccessOutcome RemoveUser(std::size_t index, const std::string& seenEmail) = 0;
};

struct SettingsCommand {
  enum class Verb { kShow, kGet, kSet, kList, kAdd, kChange, kRemove };
  Verb verb = Verb::kShow;
  std::string name;                 // get/set: the setting; change/remove: alias or e-mail; add: e-mail
  std::vector<std::string> values;  // set: the value (several for Extensions)
  // add/change: the fields given (change keeps the others).
  std::optional<std::string> email, msn, frontPage, alias;
  std::optional<int> viaExternalServer;
  bool passwordFromStdin = false;
};

struct ParsedSettingsCommand {
  SettingsCommand command;
  std::string error;
};

// `users` tells --users from --settings; `args` are the words after it.
ParsedSettingsCommand ParseSettingsCommand(bool users, const std::vector<std::string>& args);

// Runs the command: results on `out`, refusals and errors on `err`
// ("pellgate: ..."). `password` is what --password-stdin read. Returns the
// exit status: 0 done, 1 refused or failed.
int RunSettingsCommand(const SettingsCommand& command, SettingsAccess& access, const std::optional<std::string>& password,
                       std::FILE* out, std::FILE* err);

// The usage lines of both commands, for --help.
std::string SettingsCommandUsage();

}  // namespace shell
