// pellreg: reads and changes the gateway's registry hives from the shell, for
// administrators and tests. Exit 0 on success, 1 when the key or value does
// not exist, 2 on a usage error, 3 when the hive file cannot be used.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/registry/HiveText.h"
#include "platform/registry/RegistryKey.h"

namespace {

constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;
constexpr int kExitHiveError = 3;

int Usage() {
  std::cerr << "usage: pellreg get KEY [NAME]\n"
               "       pellreg set KEY NAME sz|expand|dword|binary|multi VALUE...\n"
               "       pellreg list KEY\n"
               "       pellreg delete KEY [NAME]\n"
               "KEY starts with HKCU, HKLM or HKCR (or HKEY_CURRENT_USER ...), e.g.\n"
               "HKCU\\Software\\Harlund\\Pellgate. NAME @ is the key's default value.\n"
               "binary VALUE is hex (\"0a1b\" or \"0a,1b\"); multi takes one argument per entry.\n";
  return kExitUsage;
}

// The root is the text before the first backslash and is matched case-insensitively against both
// short and long names. "hkcu" alone gives an empty path, which is the hive root, and
// "HKCU\Software" gives "Software". The path is not checked here; RegistryKey reports a bad one as
// kBadPath.
bool SplitKeyArgument(const std::string& argument, reg::Hive& hive, std::string& path) {
  const struct {
    const char* name;
    reg::Hive hive;
  } hives[] = {{"HKCU", reg::Hive::kCurrentUser},         {"HKEY_CURRENT_USER", reg::Hive::kCurrentUser},
               {"HKLM", reg::Hive::kLocalMachine},        {"HKEY_LOCAL_MACHINE", reg::Hive::kLocalMachine},
               {"HKCR", reg::Hive::kClassesRoot},         {"HKEY_CLASSES_ROOT", reg::Hive::kClassesRoot}};
  std::string root = argument.substr(0, argument.find('\\'));
  for (const auto& candidate : hives) {
    if (reg::FoldCase(root) != reg::FoldCase(candidate.name)) continue;
    hive = candidate.hive;
    path = root.size() < argument.size() ? argument.substr(root.size() + 1) : "";
    return true;
  }
  return false;
}

std::string ValueName(const std::string& argument) { return argument == "@" ? "" : argument; }

// A missing key or value exits 1, a bad path exits 2 like a usage error, and every other status
// exits 3. For I/O and parse errors, the hive's stored problem text is appended.
int Fail(reg::Status status, reg::Hive hive, const std::string& what) {
  std::cerr << "pellreg: " << what << ": " << reg::StatusText(status);
  if (status == reg::Status::kIoError || status == reg::Status::kCorrupt) std::cerr << " (" << reg::HiveProblem(hive) << ")";
  std::cerr << "\n";
  bool missing = status == reg::Status::kNotFound || status == reg::Status::kKeyDeleted;
  return missing ? kExitNotFound : status == reg::Status::kBadPath ? kExitUsage : kExitHiveError;
}

// Writes lowercase hex with no separators, which ParseHex accepts, so the output of get can be fed
// back to set binary.
std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Commas and spaces anywhere are ignored, so "0a,1b", "0a 1b" and "0a1b" give the same two bytes.
// An odd digit count fails, and empty text gives zero bytes. stoi only ever sees two checked hex
// digits.
bool ParseHex(const std::string& text, std::string& bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ',' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return true;
}

// Base 0 means "0x" selects hex and a leading "0" selects octal, so "10", "0xa" and "012" all give
// 10. Empty text is rejected because strtoull would return 0 for it. A leading '-' is rejected
// because strtoull would wrap it into a large unsigned value.
bool ParseDword(const std::string& text, uint32_t& number) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xffffffffULL) return false;
  number = static_cast<uint32_t>(value);
  return true;
}

// sz and expand print as text, and a 4-byte dword prints as a decimal number. A multi string
// prints one entry per line. Every other type, including a dword of another size, prints as hex.
void PrintValue(const reg::Value& value) {
  switch (value.type) {
    case reg::kRegSz:
    case reg::kRegExpandSz:
      std::cout << reg::TextOfStringData(value.data) << "\n";
      break;
    case reg::kRegDword:
      if (value.data.size() == 4) {
        uint32_t number = 0;
        for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
        std::cout << number << "\n";
        break;
      }
      [[fallthrough]];
    default:
      if (value.type == reg::kRegMultiSz) {
        for (const std::string& entry : reg::SplitMultiString(value.data)) std::cout << entry << "\n";
      } else {
        std::cout << HexOf(value.data) << "\n";
      }
  }
}

// Without NAME, the default value is read. The key is opened first, so a missing key is reported
// with its path alone.
int Get(reg::Hive hive, const std::string& path, const std::vector<std::string>& args) {
  reg::RegistryKey key;
  if (auto s = reg::RegistryKey::Open(hive, path, key); s != reg::Status::kOk) return Fail(s, hive, path);
  reg::Value value;
  std::string name = args.empty() ? "" : ValueName(args[0]);
  if (auto s = key.QueryValue(name, value); s != reg::Status::kOk) return Fail(s, hive, path + " " + name);
  PrintValue(value);
  return 0;
}

// args hold NAME, TYPE, then the data. sz, expand, dword and binary take exactly one data
// argument; multi takes any number, including none. The key and any missing ancestors are created
// before the value is set, as two separate writes.
int Set(reg::Hive hive, const std::string& path, const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  const std::string name = ValueName(args[0]);
  const std::string& type = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  uint32_t valueType = 0;
  std::string data;
  if ((type == "sz" || type == "expand") && rest.size() == 1) {
    valueType = type == "sz" ? reg::kRegSz : reg::kRegExpandSz;
    data = rest[0] + '\0';
  } else if (type == "dword" && rest.size() == 1) {
    uint32_t number;
    if (!ParseDword(rest[0], number)) {
      std::cerr << "pellreg: not a 32-bit unsigned number: " << rest[0] << "\n";
      return kExitUsage;
    }
    valueType = reg::kRegDword;
    data = reg::EncodeDword(number);
  } else if (type == "binary" && rest.size() == 1) {
    if (!ParseHex(rest[0], data)) {
      std::cerr << "pellreg: not hex bytes: " << rest[0] << "\n";
      return kExitUsage;
    }
    valueType = reg::kRegBinary;
  } else if (type == "multi") {
    for (const std::string& entry : rest) {
      if (entry.empty()) {
        std::cerr << "pellreg: a multi-string entry cannot be empty\n";
        return kExitUsage;
      }
    }
    valueType = reg::kRegMultiSz;
    data = reg::JoinMultiString(rest);
  } else {
    return Usage();
  }
  reg::RegistryKey key;
  if (auto s = reg::RegistryKey::Create(hive, path, key); s != reg::Status::kOk) return Fail(s, hive, path);
  if (auto s = key.SetValue(name, valueType, data); s != reg::Status::kOk) return Fail(s, hive, path + " " + name);
  return 0;
}

// Prints subkeys first as [name] lines, then the values in stored order in the hive file's own
// line format.
int List(reg::Hive hive, const std::string& path) {
  reg::RegistryKey key;
  if (auto s = reg::RegistryKey::Open(hive, path, key); s != reg::Status::kOk) return Fail(s, hive, path);
  std::vector<std::string> subkeys;
  std::vector<reg::Value> values;
  if (auto s = key.EnumSubkeys(subkeys); s != reg::Status::kOk) return Fail(s, hive, path);
  if (auto s = key.EnumValues(values); s != reg::Status::kOk) return Fail(s, hive, path);
  for (const std::string& subkey : subkeys) std::cout << "[" << subkey << "]\n";
  for (const reg::Value& value : values) std::cout << reg::FormatValueLine(value) << "\n";
  return 0;
}

// Without NAME, the key is deleted together with all its subkeys; with NAME, only that value is
// deleted.
int Delete(reg::Hive hive, const std::string& path, const std::vector<std::string>& args) {
  if (args.empty()) {
    if (auto s = reg::RegistryKey::DeleteTree(hive, path); s != reg::Status::kOk) return Fail(s, hive, path);
    return 0;
  }
  reg::RegistryKey key;
  if (auto s = reg::RegistryKey::Open(hive, path, key); s != reg::Status::kOk) return Fail(s, hive, path);
  if (auto s = key.DeleteValue(ValueName(args[0])); s != reg::Status::kOk) return Fail(s, hive, path + " " + args[0]);
  return 0;
}

}  // namespace

// argv[2] is always the key. The argument counts for get, list and delete are checked here, while
// Set checks its own.
int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  reg::Hive hive;
  std::string path;
  if (!SplitKeyArgument(argv[2], hive, path)) {
    std::cerr << "pellreg: KEY must start with HKCU, HKLM or HKCR: " << argv[2] << "\n";
    return kExitUsage;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  if (command == "get" && args.size() <= 1) return Get(hive, path, args);
  if (command == "set") return Set(hive, path, args);
  if (command == "list" && args.empty()) return List(hive, path);
  if (command == "delete" && args.size() <= 1) return Delete(hive, path, args);
  return Usage();
}
