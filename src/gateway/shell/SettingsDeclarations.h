// The stored settings as declared: for each registry value of the gateway's
// two keys, its name and what kind of data belongs there. The settings store
// and the configuration check read the same declarations.
#pragma once

#include <string>
#include <vector>

struct DeclaredValue {
  enum class Kind { kText, kNumber, kTextList, kFaxUsers };
  std::string key;   // "Software\Harlund\Pellgate" or "Software\Harlund\VeredEvarod"
  std::string name;  // as declared; the registry compares without case
  Kind kind;
};

// Every value Load reads from the two keys, plus the ones other parts of the
// gateway read from them (the web port).
std::vector<DeclaredValue> DeclaredSettingValues();

// The keys, for messages and for walking the hive.
std::vector<std::string> SettingsKeys();
