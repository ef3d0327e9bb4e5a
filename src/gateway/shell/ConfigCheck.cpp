// See ConfigCheck.h.
#include "gateway/shell/ConfigCheck.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <strings.h>
#include <unistd.h>

#include "gateway/shell/MailTemplateFiles.h"
#include "gateway/shell/SettingsGroups.h"
#include "platform/print/PrintBackend.h"
#include "platform/registry/RegistryKey.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"

namespace {

using Kind = DeclaredValue::Kind;

// Byte-wise lowercase; the cast to unsigned char keeps tolower defined for bytes above 0x7F.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Levenshtein distance kept in one row: `diagonal` holds the previous row's entry at j-1. For
// example, "Port" and "Prot" give 2, one substitution for each swapped letter.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Wording for the finding that reports a value of the wrong registry type.
const char* KindText(Kind kind) {
  switch (kind) {
    case Kind::kText: return "a text (REG_SZ)";
    case Kind::kNumber: return "a number (REG_DWORD)";
    case Kind::kTextList: return "a list of texts (REG_MULTI_SZ)";
    case Kind::kFaxUsers: return "the enciphered user list (REG_BINARY)";
  }
  return "";
}

// REG_EXPAND_SZ also counts as text, a number must be exactly four bytes of REG_DWORD, and the
// user list may be binary or a multi-string.
bool TypeFits(Kind kind, const reg::Value& value) {
  switch (kind) {
    case Kind::kText: return value.type == reg::kRegSz || value.type == reg::kRegExpandSz;
    case Kind::kNumber: return value.type == reg::kRegDword && value.data.size() == 4;
    case Kind::kTextList: return value.type == reg::kRegMultiSz;
    case Kind::kFaxUsers: return value.type == reg::kRegBinary || value.type == reg::kRegMultiSz;
  }
  return false;
}

// An unlisted type reads "of type N", so the finding says "is of type N".
std::string TypeName(uint32_t type) {
  switch (type) {
    case reg::kRegSz: return "REG_SZ";
    case reg::kRegExpandSz: return "REG_EXPAND_SZ";
    case reg::kRegBinary: return "REG_BINARY";
    case reg::kRegDword: return "REG_DWORD";
    case reg::kRegMultiSz: return "REG_MULTI_SZ";
  }
  return "of type " + std::to_string(type);
}

std::string Where(const std::string& key) { return "HKCU\\" + key; }

// An empty `key` searches the declarations of every key; names match case-insensitively, and the
// first match wins.
const DeclaredValue* FindDeclared(const std::vector<DeclaredValue>& declared, const std::string& key,
                                  const std::string& name) {
  for (const DeclaredValue& value : declared) {
    if ((key.empty() || value.key == key) && strcasecmp(value.name.c_str(), name.c_str()) == 0) return &value;
  }
  return nullptr;
}

// For example: unknown value "Prot" in HKCU\<key> is ignored; did you mean "Port"?
std::string UnknownText(const std::string& what, const std::string& key, const std::string& suggestion) {
  std::string text = "unknown " + what + " in " + Where(key) + " is ignored";
  if (!suggestion.empty()) text += "; did you mean \"" + suggestion + "\"?";
  return text;
}

// A key that cannot be opened adds no findings. Each stored value is either declared for this key
// (only its type is checked), declared for another key, or unknown; the flag is true for the last
// two cases and false for a wrong type.
void CheckKeyValues(const std::string& keyPath, const std::vector<DeclaredValue>& declared,
                    const std::vector<std::string>& groupNames, std::vector<ConfigFinding>& findings) {
  reg::RegistryKey key;
  if (reg::RegistryKey::Open(reg::Hive::kCurrentUser, keyPath, key) != reg::Status::kOk) return;
  std::vector<reg::Value> values;
  key.EnumValues(values);
  std::vector<std::string> names;
  // Suggestions are drawn from the names declared for any key, not only this one.
  for (const DeclaredValue& value : declared) names.push_back(value.name);
  for (const reg::Value& value : values) {
    if (const DeclaredValue* known = FindDeclared(declared, keyPath, value.name)) {
      if (!TypeFits(known->kind, value))
        findings.push_back({false, known->name + " in " + Where(keyPath) + " is " + TypeName(value.type) +
                                       ", but " + KindText(known->kind) + " belongs there; it is ignored"});
    } else if (const DeclaredValue* elsewhere = FindDeclared(declared, "", value.name)) {
      findings.push_back({true, elsewhere->name + " in " + Where(keyPath) + " is ignored; it belongs in " +
                                    Where(elsewhere->key)});
    } else {
      findings.push_back({true, UnknownText("value \"" + value.name + "\"", keyPath, LikelyIntendedName(value.name, names))});
    }
  }
  std::vector<std::string> subkeys;
  key.EnumSubkeys(subkeys);
  // Subkeys are compared case-insensitively with the group names; with an empty list every subkey
  // is reported as unknown.
  for (const std::string& subkey : subkeys) {
    bool known = std::any_of(groupNames.begin(), groupNames.end(),
                             [&](const std::string& g) { return strcasecmp(g.c_str(), subkey.c_str()) == 0; });
    if (!known)
      findings.push_back({true, UnknownText("key \"" + subkey + "\"", keyPath, LikelyIntendedName(subkey, groupNames))});
  }
}

// Each group's stored values are passed to its apply function; a false result gives a finding that
// quotes the stored text.
void CheckGroupValues(const std::string& gatewayKey, std::vector<ConfigFinding>& findings) {
  for (const SettingsGroup& group : RegisteredSettingsGroups()) {
    const std::string path = gatewayKey + "\\" + group.name;
    for (const auto& [name, text] : StoredGroupValues(path)) {
      if (!group.apply(name, text))
        findings.push_back({false, name + " in " + Where(path) + " is not accepted: \"" + text + "\""});
    }
  }
}

// True when the first settings key holds a "Recipients" value.
bool FaxUsersStored() {
  reg::RegistryKey key;
  reg::Value value;
  return reg::RegistryKey::Open(reg::Hive::kCurrentUser, SettingsKeys().front(), key) == reg::Status::kOk &&
         key.QueryValue("Recipients", value) == reg::Status::kOk;
}

// A regular file that this process may read; the error_code overload makes a missing path yield
// false instead of throwing.
bool ReadableFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0;
}

void CheckPrinter(const GatewaySettings& settings, std::vector<ConfigFinding>& findings) {
  const std::string printer = settings.printerName.Get();
  if (printer.empty()) return;  // the load's own notice says so
  std::string note;
  std::unique_ptr<print::PrintBackend> backend = print::OpenPrintBackend(&note);
  // A note from opening the print backend is reported as a finding of its own.
  if (!note.empty()) findings.push_back({false, note});
  if (!backend->OpenPrinter(printer))
    findings.push_back({false, "PrinterName \"" + printer + "\" is not a printer of the " + backend->Name() +
                                   " print system"});
}

void CheckFiles(const GatewaySettings& settings, const InstallationPaths& paths, std::vector<ConfigFinding>& findings) {
  const std::string journal = settings.journalPath.Get();
  if (!journal.empty() && !ReadableFile(journal))
    findings.push_back({false, "DirectoryName \"" + journal + "\" is not a readable fax journal file"});
  for (const char* name : kMailTemplateFileNames) {
    const std::string path = sys::JoinPath(paths.programDirectory, name);
    std::string text;
    // A true result from ReadWholeFile is reported as missing, and an empty text is reported as
    // well.
    if (sys::ReadWholeFile(path, text) || text.empty())
      findings.push_back({false, "mail template " + path + " is missing or empty"});
  }
  // The built-in user stands in for an empty list; its cover page is a name,
  // not a promise that such a file ships.
  if (!FaxUsersStored()) return;
  for (const FaxUserRecord& user : settings.FaxUserRecords()) {
    if (user.frontPage.empty()) continue;
    // The cover page is the user's frontPage with ".rtf" added, looked up in the cover page
    // directory; users without one are skipped.
    const std::string path = sys::JoinPath(paths.coverPageDirectory, user.frontPage + ".rtf");
    if (!ReadableFile(path))
      findings.push_back({false, "cover page \"" + user.frontPage + "\" of fax user " + user.email + " not found: " + path});
  }
}

}  // namespace

// A candidate is suggested only if its case-insensitive distance is below max(2, size/4) + 1: a
// 5-letter name allows 2 edits, a 12-letter name 3. The strict comparison keeps the first of
// equally close candidates; the result is empty when none is close enough.
std::string LikelyIntendedName(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  std::size_t bestDistance = std::max<std::size_t>(2, name.size() / 4) + 1;
  for (const std::string& candidate : known) {
    std::size_t distance = EditDistance(Lower(name), Lower(candidate));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return best;
}

std::vector<ConfigFinding> CheckStoredValues(const std::vector<DeclaredValue>& declared) {
  std::vector<ConfigFinding> findings;
  std::vector<std::string> groupNames;
  for (const SettingsGroup& group : RegisteredSettingsGroups()) groupNames.push_back(group.name);
  // The first key is the one holding the user list, and the last key is the gateway's own.
  const std::vector<std::string> keys = SettingsKeys();
  for (const std::string& key : keys) {
    // Only the gateway's own key has group subkeys.
    CheckKeyValues(key, declared, key == keys.back() ? groupNames : std::vector<std::string>{}, findings);
  }
  // Group values are read only under the gateway's own key, the last in the list.
  CheckGroupValues(keys.back(), findings);
  return findings;
}

// Printer findings come first, then those about files.
std::vector<ConfigFinding> CheckInstallation(const GatewaySettings& settings, const InstallationPaths& paths) {
  std::vector<ConfigFinding> findings;
  CheckPrinter(settings, findings);
  CheckFiles(settings, paths, findings);
  return findings;
}
