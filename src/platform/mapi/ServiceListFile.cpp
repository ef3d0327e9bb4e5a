// Reading keeps the file's encoding so a rewrite leaves a UTF-16 file UTF-16.
#include "platform/mapi/ServiceListFile.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropCodec.h"
#include "platform/registry/RegistryKey.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"

namespace mapi {
namespace {

constexpr const char* kFileName = "MAPISVC.INF";

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DirectoryOf(const std::string& path) {
  // Both separators are accepted because registry values carry backslash paths. No separator gives
  // an empty string, which callers treat as "no directory".
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Upper(std::string text) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string FromUtf16(const std::string& bytes) {
  std::u16string wide;
  // Starts at 2 to skip the byte-order mark and pairs bytes low-first; a trailing odd byte is
  // dropped.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return Utf16ToUtf8(wide);
}

std::string ToUtf16(const std::string& text) {
  // The mark is written first, and then each UTF-16 unit low byte first. This is the layout
  // ParseInfText detects.
  std::string out = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(text)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::string FromRegistryHint(const std::string& value) {
  // For example, "a\\b\\c.cpl" becomes "a/b": the file name is dropped and the separators are
  // turned to '/'.
  std::string dir = DirectoryOf(value);
  for (char& c : dir)
    if (c == '\\') c = '/';
  return dir;
}

}  // namespace

std::vector<std::string> SplitInfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only CR ends a line, so a lone LF stays inside the current line's text.
    if (text[i] != '\r') {
      current += text[i];
      continue;
    }
    lines.push_back(current);
    current.clear();
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return lines;
}

InfText ParseInfText(const std::string& bytes) {
  InfText inf;
  inf.utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
              static_cast<unsigned char>(bytes[1]) == 0xFE;
  inf.lines = SplitInfLines(inf.utf16 ? FromUtf16(bytes) : bytes);
  return inf;
}

std::string FormatInfText(const InfText& inf) {
  std::string text;
  for (const std::string& line : inf.lines) text += line + "\r\n";
  return inf.utf16 ? ToUtf16(text) : text;
}

bool ReadInfFile(const std::string& path, InfText& inf) {
  std::string bytes;
  // A true (nonzero) result from ReadWholeFile is taken as the failure, and `inf` is left
  // untouched.
  if (sys::ReadWholeFile(path, bytes)) return false;
  inf = ParseInfText(bytes);
  return true;
}

std::error_code WriteInfFile(const std::string& path, const InfText& inf) {
  return sys::WriteFileAtomically(path, FormatInfText(inf), 0644);
}

std::string MapiSubsystemDirectory() { return DefaultStoreDirectory(); }
std::string MapiSystemDirectory() { return sys::JoinPath(sys::ConfigDir(), "pellmapi/system"); }
std::string SystemServiceListPath() { return sys::JoinPath(MapiSystemDirectory(), kFileName); }

std::string ProfileServiceListPath() {
  // The store directory takes precedence as soon as it exists, even if it holds no MAPISVC.INF
  // yet.
  if (IsDirectory(MapiSubsystemDirectory())) return sys::JoinPath(MapiSubsystemDirectory(), kFileName);
  reg::RegistryKey key;
  // The key is tried with and without a leading backslash, and the first that opens is used.
  if (reg::RegistryKey::Open(reg::Hive::kCurrentUser, "\\Control Panel\\MMCPL", key) == reg::Status::kOk ||
      reg::RegistryKey::Open(reg::Hive::kCurrentUser, "Control Panel\\MMCPL", key) == reg::Status::kOk) {
    std::string applet;
    if (key.QueryString("mlcfg32.cpl", applet) == reg::Status::kOk && !FromRegistryHint(applet).empty())
      return FromRegistryHint(applet) + "/" + kFileName;
  }
  reg::RegistryKey shared;
  if (reg::RegistryKey::Open(reg::Hive::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                             shared) == reg::Status::kOk) {
    std::vector<reg::Value> values;
    shared.EnumValues(values);
    // A value name containing the library name matches whatever its case; the first such name with
    // a directory wins.
    for (const reg::Value& v : values)
      if (Upper(v.name).find("MSMAPI32.DLL") != std::string::npos && !FromRegistryHint(v.name).empty())
        return FromRegistryHint(v.name) + "/" + kFileName;
  }
  // The system copy counts only when it is a regular file; otherwise no copy is known and the
  // result is empty.
  if (IsFile(SystemServiceListPath())) return SystemServiceListPath();
  return {};
}

std::string InfValue(const InfText& inf, const std::string& section, const std::string& key) {
  bool inSection = false;
  for (const std::string& line : inf.lines) {
    // Any line starting with '[' begins a section. The whole line must match, so "[Services] "
    // with a trailing space does not. Lines before the first header belong to no section.
    if (!line.empty() && line[0] == '[') {
      inSection = strcasecmp(line.c_str(), ("[" + section + "]").c_str()) == 0;
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    // The key is all text before the first '=', compared whole, so spaces around it prevent a
    // match. The value is returned raw, and the first match wins.
    if (eq != std::string::npos && strcasecmp(line.substr(0, eq).c_str(), key.c_str()) == 0)
      return line.substr(eq + 1);
  }
  return {};
}

bool FindMessageService(const std::string& name, MessageServiceInfo& info, std::string& problem) {
  std::vector<std::string> candidates;
  if (std::string profileCopy = ProfileServiceListPath(); !profileCopy.empty()) candidates.push_back(profileCopy);
  // The system copy is added unless it is the same path as the profile copy, so no file is read
  // twice. The list is never empty.
  if (candidates.empty() || candidates[0] != SystemServiceListPath()) candidates.push_back(SystemServiceListPath());
  for (const std::string& path : candidates) {
    InfText inf;
    // A copy that cannot be read, or that does not list the name under [Services], is passed over
    // for the next one.
    if (!ReadInfFile(path, inf) || InfValue(inf, "Services", name).empty()) continue;
    info = MessageServiceInfo{};
    info.name = name;
    info.listPath = path;
    info.displayName = InfValue(inf, name, "PR_DISPLAY_NAME");
    // Without PR_DISPLAY_NAME, the text after '=' on the [Services] line serves as the display
    // name.
    if (info.displayName.empty()) info.displayName = InfValue(inf, "Services", name);
    info.dllName = InfValue(inf, name, "PR_SERVICE_DLL_NAME");
    info.entryName = InfValue(inf, name, "PR_SERVICE_ENTRY_NAME");
    info.resourceFlags = InfValue(inf, name, "PR_RESOURCE_FLAGS");
    std::string providers = InfValue(inf, name, "Providers");
    size_t start = 0;
    while (start <= providers.size()) {
      size_t comma = providers.find(',', start);
      std::string section = providers.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // Trims spaces only. For example, "XP_A, XP_B" gives sections "XP_A" and "XP_B", and an
      // all-space entry becomes empty and is skipped.
      section.erase(0, section.find_first_not_of(' '));
      section.erase(section.find_last_not_of(' ') + 1);
      if (!section.empty())
        info.providers.push_back({section, InfValue(inf, section, "PR_PROVIDER_DLL_NAME"),
                                  InfValue(inf, section, "PR_PROVIDER_DISPLAY"),
                                  InfValue(inf, section, "PR_RESOURCE_TYPE"),
                                  InfValue(inf, section, "PR_RESOURCE_FLAGS")});
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return true;
  }
  // Only the first path tried is named, even when both copies were read.
  problem = "the message service " + name + " is not in " + candidates.front();
  return false;
}

}  // namespace mapi
