// The stored settings as declared: for each registry value of the gateway's
// two keys, its name and what kind of data belongs there. The settings store
// and the configuration check read the same declarations.
#pragma once

#include <atomic>
#include <cstdint>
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

class GatewaySettings;
template <typename T> class SharedValue;

// A stored single value of the record, by its registry name, for editors:
// exactly one of `text` and `number` is set.
struct StoredField {
  std::string name;
  SharedValue<std::string> GatewaySettings::*text = nullptr;
  std::atomic<int32_t> GatewaySettings::*number = nullptr;
  bool hexBytes = false;  // a byte string, stored and shown as upper-case hex
};

// The texts and integers Load reads, in declaration order (not the lists).
std::vector<StoredField> StoredFields();
