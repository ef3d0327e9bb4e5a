// An open registry key, the stand-in's equivalent of an HKEY. Every call
// works on the hive file directly (see HiveFile.h), so a value set here is
// seen by every other process that reads it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/RegistryTypes.h"

namespace reg {

class RegistryKey {
 public:
  RegistryKey() = default;  // closed

  // Opens an existing key. Paths are relative to the hive root, components
  // separated by '\'; a leading backslash fails with kBadPath, as the
  // original API does.
  static Status Open(Hive hive, const std::string& path, RegistryKey& key);
  // Opens the key, creating it and its missing ancestors first.
  static Status Create(Hive hive, const std::string& path, RegistryKey& key);
  // Deletes a key that has no subkeys (kHasSubkeys otherwise).
  static Status DeleteKey(Hive hive, const std::string& path);
  // Deletes a key with all its subkeys.
  static Status DeleteTree(Hive hive, const std::string& path);

  bool IsOpen() const { return open_; }
  void Close() { open_ = false; }
  const std::string& Path() const { return path_; }

  // Raw access; `name` "" is the default value.
  Status QueryValue(const std::string& name, Value& value) const;
  Status SetValue(const std::string& name, uint32_t type, const std::string& data);
  Status DeleteValue(const std::string& name);
  // Sets several values in one locked update of the hive file: other
  // processes see all of them or none.
  Status SetValues(const std::vector<Value>& values);

  // Typed helpers. Strings are stored with their terminating NUL and read
  // without it; REG_EXPAND_SZ reads as a string too. A typed query of a value
  // of another type gives kWrongType.
  Status QueryString(const std::string& name, std::string& text) const;
  Status SetString(const std::string& name, const std::string& text);
  Status QueryDword(const std::string& name, uint32_t& number) const;
  Status SetDword(const std::string& name, uint32_t number);
  Status QueryBinary(const std::string& name, std::string& bytes) const;
  Status SetBinary(const std::string& name, const std::string& bytes);
  Status QueryMultiString(const std::string& name, std::vector<std::string>& entries) const;
  Status SetMultiString(const std::string& name, const std::vector<std::string>& entries);

  Status EnumSubkeys(std::vector<std::string>& names) const;
  Status EnumValues(std::vector<Value>& values) const;

 private:
  RegistryKey(Hive hive, std::string path) : hive_(hive), path_(std::move(path)), open_(true) {}

  Hive hive_ = Hive::kCurrentUser;
  std::string path_;
  bool open_ = false;
};

// The last file problem of a hive (file name, line, reason) for messages.
std::string HiveProblem(Hive hive);

}  // namespace reg
