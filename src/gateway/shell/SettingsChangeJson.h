// What the settings pages send, read into what the editor takes: texts
// arrive as UTF-8 and are kept as Windows-1252; anything else in their place
// is a refusal beside its field, never an exception.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "gateway/shell/SettingsEdit.h"

namespace shell {

// A member that should be a string; "" when it is missing or no string.
std::string TextMember(const nlohmann::json& object, const char* name);

// A value from the browser as the record keeps it (a string; a whole number
// or true/false as "1"/"0"); nullopt with a refusal beside `field` when it
// is something else or holds a character Windows-1252 lacks.
std::optional<std::string> StoredText(const nlohmann::json& value, const std::string& field,
                                      std::vector<EditRefusal>& refusals);

// {"values": {name: text, ...}, "extensions": [{"extension", "prefix"}, ...]};
// "extensions" only when the page edits the list.
SettingsChange SettingsChangeFromJson(const nlohmann::json& body, std::vector<EditRefusal>& refusals);

}  // namespace shell
