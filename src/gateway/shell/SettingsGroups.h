// Settings groups of other subsystems (for example the SMTP client's
// "MailSpooler"): each registers once at start-up, and loading the settings
// hands it every value stored under "Software\Harlund\Pellgate\<group>".
#pragma once

#include <functional>
#include <string>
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
