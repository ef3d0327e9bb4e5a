// See SettingsGroups.h.
#include "gateway/shell/SettingsGroups.h"

#include <mutex>

#include "platform/registry/RegistryKey.h"

namespace {

std::mutex& GroupsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<SettingsGroup>& Groups() {
  static std::vector<SettingsGroup> groups;
  return groups;
}

}  // namespace

// A name that is already registered keeps its place in the list and only its sink is replaced;
// names are compared exactly, with case.
void RegisterSettingsGroup(const std::string& name, SettingsGroupSink apply) {
  std::lock_guard<std::mutex> lock(GroupsMutex());
  for (SettingsGroup& group : Groups()) {
    if (group.name == name) {
      group.apply = std::move(apply);
      return;
    }
  }
  Groups().push_back({name, std::move(apply)});
}

std::vector<SettingsGroup> RegisteredSettingsGroups() {
  std::lock_guard<std::mutex> lock(GroupsMutex());
  // Returns a copy made under the lock, so callers can run the sinks without holding the mutex,
  // and a later registration cannot change the list they are walking.
  return Groups();
}

std::vector<std::pair<std::string, std::string>> StoredGroupValues(const std::string& keyPath) {
  std::vector<std::pair<std::string, std::string>> texts;
  reg::RegistryKey key;
  if (reg::RegistryKey::Open(reg::Hive::kCurrentUser, keyPath, key) != reg::Status::kOk) return texts;
  std::vector<reg::Value> values;
  if (key.EnumValues(values) != reg::Status::kOk) return texts;
  for (const reg::Value& value : values) {
    std::string text;
    // A 4-byte DWORD is read again and shown as signed decimal, so 0xFFFFFFFF becomes "-1"; every
    // other type, including a DWORD of another size, is decoded as string data.
    if (value.type == reg::kRegDword && value.data.size() == 4) {
      uint32_t number;
      key.QueryDword(value.name, number);
      text = std::to_string(static_cast<int32_t>(number));
    } else {
      text = reg::TextOfStringData(value.data);
    }
    texts.emplace_back(value.name, std::move(text));
  }
  return texts;
}
