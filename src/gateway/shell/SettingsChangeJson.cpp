// See SettingsChangeJson.h.
#include "gateway/shell/SettingsChangeJson.h"

#include "gateway/shell/AnsiText.h"

namespace shell {

using nlohmann::json;

std::string TextMember(const json& object, const char* name) {
  // The member is checked to exist first because operator[] on a const json requires the key to be
  // there.
  if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return {};
  return object[name].get<std::string>();
}

std::optional<std::string> StoredText(const json& value, const std::string& field, std::vector<EditRefusal>& refusals) {
  // true becomes "1", and whole numbers are written in decimal, so 25 gives "25". A fractional
  // number such as 2.5 is neither, and it is refused as notText.
  if (value.is_boolean()) return std::string(value.get<bool>() ? "1" : "0");
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (!value.is_string()) {
    refusals.push_back({field, "refuse.notText", ""});
    return std::nullopt;
  }
  const std::string& text = value.get_ref<const std::string&>();
  // nullopt comes back when some character has no Windows-1252 form; that adds a codePage refusal.
  std::optional<std::string> stored = Windows1252FromUtf8(text);
  if (!stored) refusals.push_back({field, "refuse.codePage", ""});
  return stored;
}

SettingsChange SettingsChangeFromJson(const json& body, std::vector<EditRefusal>& refusals) {
  SettingsChange change;
  // A missing or non-object "values" gives no value changes and no refusal.
  const json values = body.contains("values") && body["values"].is_object() ? body["values"] : json::object();
  for (const auto& [name, value] : values.items()) {
    if (auto text = StoredText(value, name, refusals)) change.values.emplace_back(name, *text);
  }
  // Without "extensions" the change leaves the list unset. A non-array value adds a refusal, and
  // its rows are read as none.
  if (body.contains("extensions")) {
    std::vector<ExtensionRow> rows;
    const json& list = body["extensions"];
    if (!list.is_array()) refusals.push_back({"Extensions", "refuse.notText", ""});
    for (const json& row : list.is_array() ? list : json::array()) {
      // TextMember turns a missing or non-string member into "", so StoredText only checks the
      // code page here. A row is kept only when both of its fields convert.
      auto extension = StoredText(json(TextMember(row, "extension")), "Extensions", refusals);
      auto prefix = StoredText(json(TextMember(row, "prefix")), "Extensions", refusals);
      if (extension && prefix) rows.push_back({*extension, *prefix});
    }
    change.extensions = std::move(rows);
  }
  return change;
}

}  // namespace shell
