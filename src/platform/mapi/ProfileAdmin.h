// Profiles, kept in the registry stand-in under the key the original uses
// ("Software\Microsoft\Windows NT\CurrentVersion\Windows Messaging
// Subsystem\Profiles"): one key per profile, one subkey per profile section
// (named by its UID in hex), one binary value per property (named by its tag
// in hex). "DefaultProfile" names the default profile.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/PropMap.h"

namespace mapi {

struct StoreEntry {
  std::string section;  // UID of the store's provider section, hex
  std::string displayName;
  std::string path;
  bool isDefault = false;
};

class ProfileAdmin {
 public:
  static HRESULT CreateProfile(const std::string& name);  // MAPI_E_COLLISION if it exists
  static HRESULT DeleteProfile(const std::string& name);  // MAPI_E_NOT_FOUND if missing
  static HRESULT ListProfiles(std::vector<std::string>& names);
  static HRESULT GetDefaultProfile(std::string& name);  // MAPI_E_NOT_FOUND when none is set
  static HRESULT SetDefaultProfile(const std::string& name);
  static bool ProfileExists(const std::string& name);

  static HRESULT ReadSection(const std::string& profile, const std::string& uid, PropMap& props);
  static HRESULT WriteSection(const std::string& profile, const std::string& uid, const PropMap& props);
  static HRESULT ListSections(const std::string& profile, std::vector<std::string>& uids);
  static HRESULT DeleteSection(const std::string& profile, const std::string& uid);

  // Adds the message-store service with one store at `path`, creating the
  // database when it does not exist. `makeDefault` moves the default-store
  // flag to it.
  static HRESULT AddStoreService(const std::string& profile, const std::string& displayName, const std::string& path,
                                 bool makeDefault, std::string& sectionUid, std::string& problem);
  static HRESULT ListStores(const std::string& profile, std::vector<StoreEntry>& stores);

  // A message service of another kind (a transport, say): its own section
  // with PR_SERVICE_NAME, PR_DISPLAY_NAME and PR_SERVICE_UID; `uid` is the
  // section to keep the service's settings in.
  static HRESULT CreateService(const std::string& profile, const std::string& serviceName,
                               const std::string& displayName, std::string& uid);
  // Sections that carry a PR_SERVICE_NAME and no store: uid -> service name.
  static HRESULT ListServices(const std::string& profile, std::vector<std::pair<std::string, std::string>>& services);
};

// $XDG_DATA_HOME/pellgate/mapi: where stores made without a path live.
std::string DefaultStoreDirectory();
// The store EnsureDefaultProfile makes: DefaultStoreDirectory()/Pellgate.store.
std::string DefaultStorePath();

// When no profile exists yet: creates the profile "Pellgate" with one default
// store "Personal Folders" and makes it the default profile. `created` says
// whether anything was made.
HRESULT EnsureDefaultProfile(bool& created, std::string& problem);

}  // namespace mapi
