// Settings groups of other subsystems (for example the SMTP client's
// "MailSpooler"): each registers once at start-up, and loading the settings
// hands it every value stored under "Software\Harlund\Pellgate\<group>".
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Takes one stored value by name (names compare case-insensitively in the
// group); texts as they are, integers as decimal text. Returns false for a
// name or value it does not accept.
using SettingsGroupSink = std::function<bool(const std::string& name, const std::string& value)>;

struct SettingsGroup {
  std::string name;
  SettingsGroupSink apply;
};

// Adds a group to the process-wide list; a second registration of the same
// name replaces the first.
void RegisterSettingsGroup(const std::string& name, SettingsGroupSink apply);
std::vector<SettingsGroup> RegisteredSettingsGroups();

// The values stored under one group's key (`keyPath`, in HKCU) as the group
// takes them: name and text, integers as decimal text. Empty when the key is
// missing or cannot be read.
std::vector<std::pair<std::string, std::string>> StoredGroupValues(const std::string& keyPath);
