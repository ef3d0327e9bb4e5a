// See RegistryDefaultValues.h.
#include "gateway/dispatch/RegistryDefaultValues.h"

#include <optional>

#include "platform/registry/RegistryKey.h"

namespace dispatch {
namespace {

// Only these exact names are recognised; any other spelling or hive gives nullopt.
std::optional<reg::Hive> HiveNamed(const std::string& root) {
  if (root == "HKEY_CLASSES_ROOT") return reg::Hive::kClassesRoot;
  if (root == "HKEY_CURRENT_USER") return reg::Hive::kCurrentUser;
  if (root == "HKEY_LOCAL_MACHINE") return reg::Hive::kLocalMachine;
  return std::nullopt;
}

}  // namespace

RegistryDefaultValueReader SystemRegistryReader() {
  return [](const std::string& root, const std::string& keyPath) {
    RegistryDefaultValue result;
    std::optional<reg::Hive> hive = HiveNamed(root);
    reg::RegistryKey key;
    // An unknown root or a key that fails to open gives opened false and no value.
    if (!hive || reg::RegistryKey::Open(*hive, keyPath, key) != reg::Status::kOk) return result;
    result.opened = true;
    std::string text;
    // The empty name reads the key's default value. A key that opens but has no string default
    // gives opened true with `value` empty.
    if (key.QueryString("", text) == reg::Status::kOk) result.value = text;
    return result;
  };
}

}  // namespace dispatch
