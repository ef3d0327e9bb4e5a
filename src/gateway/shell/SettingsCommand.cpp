// See SettingsCommand.h.
#include "gateway/shell/SettingsCommand.h"

#include <strings.h>

#include "gateway/shell/TextTable.h"

namespace shell {
namespace {

constexpr const char* kExtensions = "Extensions";

// strcasecmp ignores ASCII case, so "proxysmtp" matches "ProxySMTP".
bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string Fill(std::string text, const std::string& value) {
  // Only the first %s is replaced; a text without one comes back unchanged.
  if (std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// The language is read from the environment at each call.
const TextTable& Texts() { return TextTable::For(LanguageFromEnvironment()); }

// The value of a user option, or an error.
bool TakeUserOption(const std::vector<std::string>& args, std::size_t& i, SettingsCommand& command, std::string& error) {
  // `i` points at the option. On success it is left on the last word taken, so the caller's ++i
  // moves past the value.
  const std::string& option = args[i];
  if (option == "--password-stdin") {
    command.passwordFromStdin = true;
    return true;
  }
  // Each string option maps to its field. --external has no string field and gets nullptr, which
  // is handled below.
  std::optional<std::string>* field = option == "--email"        ? &command.email
                                      : option == "--msn"        ? &command.msn
                                      : option == "--front-page" ? &command.frontPage
                                      : option == "--alias"      ? &command.alias
                                                                 : nullptr;
  if (!field && option != "--external") {
    error = "unknown user option: " + option;
    return false;
  }
  if (i + 1 >= args.size()) {
    error = option + " needs a value";
    return false;
  }
  // The next word is taken as the value whatever it is, so "--alias --msn" sets the alias to
  // "--msn".
  const std::string& value = args[++i];
  if (field) {
    *field = value;
    return true;
  }
  // Only "yes"/"1" or "no"/"0" are read; "true", for example, is refused.
  if (value == "yes" || value == "1") {
    command.viaExternalServer = 1;
  } else if (value == "no" || value == "0") {
    command.viaExternalServer = 0;
  } else {
    error = "--external takes yes or no: " + value;
    return false;
  }
  return true;
}

ParsedSettingsCommand ParseUsers(const std::vector<std::string>& args) {
  ParsedSettingsCommand parsed;
  SettingsCommand& command = parsed.command;
  using Verb = SettingsCommand::Verb;
  // With no words at all, the command is list.
  const std::string verb = args.empty() ? "list" : args[0];
  if (verb == "list") {
    command.verb = Verb::kList;
    if (args.size() > 1) parsed.error = "--users list takes nothing more: " + args[1];
    return parsed;
  }
  if (verb != "add" && verb != "change" && verb != "remove") {
    parsed.error = "--users wants list, add, change or remove: " + verb;
    return parsed;
  }
  command.verb = verb == "add" ? Verb::kAdd : verb == "change" ? Verb::kChange : Verb::kRemove;
  // A missing second word, or one starting with "--", counts as no name. So "--users change --msn
  // 5" is an error.
  if (args.size() < 2 || args[1].rfind("--", 0) == 0) {
    parsed.error = "--users " + verb + (verb == "add" ? " needs the user's e-mail address" : " needs an alias or e-mail address");
    return parsed;
  }
  command.name = args[1];
  // The loop stops at the first error; TakeUserOption writes its error straight into parsed.error.
  for (std::size_t i = 2; i < args.size() && parsed.error.empty(); ++i) {
    if (command.verb == Verb::kRemove) {
      parsed.error = "--users remove takes nothing more: " + args[i];
    } else if (command.verb == Verb::kAdd && args[i] == "--email") {
      parsed.error = "--users add takes the e-mail address as its first word";
    } else {
      TakeUserOption(args, i, command, parsed.error);
    }
  }
  return parsed;
}

ParsedSettingsCommand ParseSettings(const std::vector<std::string>& args) {
  ParsedSettingsCommand parsed;
  SettingsCommand& command = parsed.command;
  using Verb = SettingsCommand::Verb;
  // With no words at all, the command is show.
  const std::string verb = args.empty() ? "show" : args[0];
  if (verb == "show") {
    command.verb = Verb::kShow;
    if (args.size() > 1) parsed.error = "--settings show takes nothing more: " + args[1];
  } else if (verb == "get") {
    command.verb = Verb::kGet;
    if (args.size() != 2) parsed.error = "--settings get needs one setting name";
    else command.name = args[1];
  } else if (verb == "set") {
    command.verb = Verb::kSet;
    if (args.size() < 3) {
      parsed.error = "--settings set needs a setting name and a value";
    } else {
      command.name = args[1];
      command.values.assign(args.begin() + 2, args.end());
      // Only Extensions takes several values: "set Extensions 10:A* 11:B*" gives two entries. Any
      // other setting with more than one value is an error.
      if (command.values.size() > 1 && !SameName(command.name, kExtensions))
        parsed.error = "--settings set takes one value (quote a value with blanks): " + command.name;
    }
  } else {
    parsed.error = "--settings wants show, get or set: " + verb;
  }
  return parsed;
}

void PrintSetting(const SettingRow& row, bool withName, std::FILE* out) {
  // A secret row never prints its value, only whether it is set.
  std::string value = row.secret ? (row.isSet ? "(set)" : "(not set)") : row.value;
  if (withName) std::fprintf(out, "%s = %s\n", row.name.c_str(), value.c_str());
  else std::fprintf(out, "%s\n", value.c_str());
}

// Returns 1, the exit status of a failed command.
int Failed(const std::string& error, std::FILE* err) {
  std::fprintf(err, "pellgate: %s\n", error.c_str());
  return 1;
}

// Refusals, or a change that could not be saved, are told and give 1.
int Report(const AccessOutcome& outcome, const std::string& done, std::FILE* out, std::FILE* err) {
  // Every refusal is printed before the non-zero return.
  for (const std::string& refusal : outcome.refusals) std::fprintf(err, "pellgate: %s\n", refusal.c_str());
  if (!outcome.refusals.empty()) return 1;
  if (!outcome.error.empty()) return Failed(outcome.error, err);
  // The change must be both accepted and saved. Failing either one with no error text still gives
  // the "not saved" message.
  if (!outcome.accepted || !outcome.saved) return Failed(Texts().Get("settings.notSaved"), err);
  std::fprintf(out, "%s\n", done.c_str());
  return 0;
}

int Show(const SettingsCommand& command, SettingsAccess& access, std::FILE* out, std::FILE* err) {
  std::string error;
  // The values and the extensions are both fetched even for get. An error from either one fails
  // the command before anything is printed.
  std::vector<SettingRow> rows = access.Values(error);
  if (!error.empty()) return Failed(error, err);
  std::vector<std::string> extensions = access.Extensions(error);
  if (!error.empty()) return Failed(error, err);
  const bool all = command.verb == SettingsCommand::Verb::kShow;
  bool found = false;
  for (const SettingRow& row : rows) {
    // The name is compared without case, and every matching row is printed.
    if (!all && !SameName(row.name, command.name)) continue;
    PrintSetting(row, all, out);
    found = true;
  }
  // Extensions are printed from their own list: "Extensions = entry" lines for show, bare entries
  // for get Extensions. This counts as found even when the list is empty.
  if (all || SameName(command.name, kExtensions)) {
    for (const std::string& entry : extensions) {
      if (all) std::fprintf(out, "%s = %s\n", kExtensions, entry.c_str());
      else std::fprintf(out, "%s\n", entry.c_str());
    }
    found = true;
  }
  // An unknown name fills the refusal text with the name as typed.
  return found ? 0 : Failed(Fill(Texts().Get("refuse.unknownSetting"), command.name), err);
}

// The row of `who`: the first alias equal to it, else the first e-mail
// address equal without case (as the pages find a user).
std::optional<std::size_t> FindUser(const std::vector<FaxUserRow>& users, const std::string& who) {
  // All aliases are tried first, compared with case; then e-mail addresses, compared without case.
  // So an alias beats an address equal to it anywhere in the list.
  for (std::size_t i = 0; i < users.size(); ++i)
    if (!users[i].alias.empty() && users[i].alias == who) return i;
  for (std::size_t i = 0; i < users.size(); ++i)
    if (SameName(users[i].email, who)) return i;
  return std::nullopt;
}

std::string UserLine(const FaxUserRow& user) {
  return user.email + " msn=" + user.msn + " frontpage=" + user.frontPage + " alias=" + user.alias +
         " password=" + (user.passwordSet ? "set" : "none") + " external=" + (user.viaExternalServer ? "yes" : "no");
}

int Users(const SettingsCommand& command, SettingsAccess& access, const std::optional<std::string>& password,
          std::FILE* out, std::FILE* err) {
  using Verb = SettingsCommand::Verb;
  std::string error;
  // Add goes straight to AddUser without reading the user list. Options not given become "" or 0.
  if (command.verb == Verb::kAdd) {
    FaxUserForm form{command.name, command.msn.value_or(""), command.frontPage.value_or(""),
                     command.alias.value_or(""), password, command.viaExternalServer.value_or(0)};
    return Report(access.AddUser(form), "fax user " + command.name + " added", out, err);
  }
  std::vector<FaxUserRow> users = access.Users(error);
  if (!error.empty()) return Failed(error, err);
  if (command.verb == Verb::kList) {
    for (const FaxUserRow& user : users) std::fprintf(out, "%s\n", UserLine(user).c_str());
    return 0;
  }
  std::optional<std::size_t> index = FindUser(users, command.name);
  if (!index) return Failed("there is no fax user with the alias or e-mail address " + command.name, err);
  // The address as it was read goes to RemoveUser or ChangeUser along with the index.
  const FaxUserRow& seen = users[*index];
  if (command.verb == Verb::kRemove) {
    return Report(access.RemoveUser(*index, seen.email), "fax user " + seen.email + " removed", out, err);
  }
  // Options not given keep the user's current values. The password is passed on as given.
  FaxUserForm form{command.email.value_or(seen.email), command.msn.value_or(seen.msn),
                   command.frontPage.value_or(seen.frontPage), command.alias.value_or(seen.alias), password,
                   command.viaExternalServer.value_or(seen.viaExternalServer)};
  // The done message names the new address when --email changed it.
  return Report(access.ChangeUser(*index, seen.email, form), "fax user " + form.email + " changed", out, err);
}

}  // namespace

ParsedSettingsCommand ParseSettingsCommand(bool users, const std::vector<std::string>& args) {
  return users ? ParseUsers(args) : ParseSettings(args);
}

int RunSettingsCommand(const SettingsCommand& command, SettingsAccess& access, const std::optional<std::string>& password,
                       std::FILE* out, std::FILE* err) {
  using Verb = SettingsCommand::Verb;
  switch (command.verb) {
    case Verb::kShow:
    case Verb::kGet:
      return Show(command, access, out, err);
    case Verb::kSet:
      // Extensions gets all its values; any other setting gets only the first. The parser refuses
      // a set without a value, so this assumes parsing had no error.
      if (SameName(command.name, kExtensions)) {
        return Report(access.SetExtensions(command.values), std::string(kExtensions) + " set", out, err);
      }
      return Report(access.Set(command.name, command.values.front()), command.name + " set", out, err);
    // All the user verbs (list, add, change, remove) land here.
    default:
      return Users(command, access, password, out, err);
  }
}

std::string SettingsCommandUsage() {
  return "       pellgate --settings [show | get NAME | set NAME VALUE | set Extensions EXT:TITLE...]\n"
         "       pellgate --users [list | add EMAIL [USER OPTIONS] | change ALIAS|EMAIL [USER OPTIONS]\n"
         "                        | remove ALIAS|EMAIL]\n"
         "         USER OPTIONS: --email ADDRESS (change only) --msn MSN --front-page NAME --alias ALIAS\n"
         "                       --external yes|no --password-stdin (the password on standard input)\n";
}

}  // namespace shell
