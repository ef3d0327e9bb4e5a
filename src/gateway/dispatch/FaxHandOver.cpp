// See FaxHandOver.h.
#include "gateway/dispatch/FaxHandOver.h"

#include "gateway/dispatch/ExtensionList.h"
#include "gateway/shell/GatewaySettings.h"
#include "platform/registry/RegistryKey.h"

namespace dispatch {
namespace {

// Every hand-over key is created below this path in the current user's hive.
constexpr const char* kSettingsRoot = "Software\\VB and VBA Program Settings";

// The original tries the path with a leading backslash first, then without.
bool CreateUnderRoot(const std::string& subPath, reg::RegistryKey& key) {
  // The first form that can be created wins; the second is tried only after the first fails.
  for (const std::string& root : {std::string("\\") + kSettingsRoot, std::string(kSettingsRoot)}) {
    if (reg::RegistryKey::Create(reg::Hive::kCurrentUser, root + "\\" + subPath, key) == reg::Status::kOk)
      return true;
  }
  return false;
}

}  // namespace

void EnsureHandOverKeys() {
  reg::RegistryKey key;
  // Results are ignored; the second key is created even when the first fails.
  CreateUnderRoot("FRITZ!FAX\\PRINT", key);
  CreateUnderRoot("FRITZ!FAX\\SERIENBRIEF", key);
}

bool SetFaxNumberForDocument(const std::string& path, const std::string& number,
                             const std::vector<std::string>& extensions) {
  reg::RegistryKey key;
  // Fails before any value name is worked out when neither root form can be created.
  if (!CreateUnderRoot("FRITZ!FAX\\PRINT", key)) return false;
  return key.SetString(DocumentNameFor(path, extensions), number) == reg::Status::kOk;
}

bool SetFaxNumberForDocument(const std::string& path, const std::string& number) {
  // Takes the current snapshot of the settings' extension list on each call, so a settings change
  // applies to the next document.
  return SetFaxNumberForDocument(path, number, *Settings().extensions.Snapshot());
}

}  // namespace dispatch
