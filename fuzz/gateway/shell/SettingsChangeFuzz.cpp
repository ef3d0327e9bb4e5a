// What a settings page sends is outside input: any body reads into a change
// or refusals without an exception, and the editor's check of it never
// throws and never takes a line break into a one-line setting.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/shell/SettingsChangeJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GatewaySettings settings;  // defaults; Check never saves
  nlohmann::json body = nlohmann::json::parse(data, data + size, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return 0;
  std::vector<shell::EditRefusal> refusals;
  shell::SettingsChange change = shell::SettingsChangeFromJson(body, refusals);
  if (!refusals.empty()) return 0;
  shell::EditEnvironment environment;
  environment.printers = [] { return std::vector<std::string>{"FRITZfax"}; };
  environment.quickViewAvailable = [] { return false; };
  environment.coverPages = [] { return std::vector<std::string>{"fax"}; };
  std::vector<shell::EditRefusal> checked = shell::SettingsEditor(settings, environment).Check(change);
  for (const auto& [name, value] : change.values) {
    const bool isTemplate = name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0;
    if (!isTemplate && value.find_first_of("\r\n") != std::string::npos && checked.empty()) std::abort();
  }
  return 0;
}
