// The content of one hive in memory: keys by path with their values in
// order. Key and value names compare case-insensitively (ASCII), as in the
// original registry, and keep the case they were created with.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/registry/RegistryTypes.h"

namespace reg {

struct KeyData {
  std::string path;  // "" is the hive root; components joined by '\'
  std::vector<Value> values;
  bool operator==(const KeyData&) const = default;
};

class HiveData {
 public:
  HiveData();  // holds only the root key

  // kOk, or kBadPath for a leading backslash or an empty component. A single
  // trailing backslash is dropped.
  static Status NormalizePath(const std::string& path, std::string& normalized);

  bool Exists(const std::string& path) const;
  KeyData* Find(const std::string& path);
  const KeyData* Find(const std::string& path) const;
  // Creates the key and every missing ancestor; path must be normalized.
  KeyData& Ensure(const std::string& path);
  // Immediate subkey names, sorted case-insensitively.
  std::vector<std::string> Subkeys(const std::string& path) const;
  // Removes the key, or with `withSubkeys` its whole tree.
  Status Remove(const std::string& path, bool withSubkeys);

  static const Value* FindValue(const KeyData& key, const std::string& name);
  static void SetValue(KeyData& key, Value value);  // replaces a same-named one in place
  static bool RemoveValue(KeyData& key, const std::string& name);

  const std::map<std::string, KeyData>& Keys() const { return keys_; }
  bool operator==(const HiveData&) const = default;

 private:
  std::map<std::string, KeyData> keys_;  // by folded path
};

std::string FoldCase(const std::string& text);

}  // namespace reg
