// See UserDirectory.h.
#include "gateway/servers/UserDirectory.h"

#include "gateway/shell/GatewaySettings.h"

bool FaxUserDirectory::LookupPassword(const std::string& alias, std::string& password) const {
  return settings_.LookupPassword(alias, password);
}
