// See SettingsGroups.h.
#include "gateway/shell/SettingsGroups.h"

#include <mutex>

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
  return Groups();
}
