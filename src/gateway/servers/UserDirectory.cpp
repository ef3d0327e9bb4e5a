// See UserDirectory.h.
#include "gateway/servers/UserDirectory.h"

#include "gateway/shell/GatewaySettings.h"

bool FaxUserDirectory::LookupPassword(const std::string& alias, std::string& password) const {
  return settings_.LookupPassword(alias, password);
}

std::string FaxUserDirectory::AddressOf(const std::string& alias) const {
  // The first user with the alias, as for the password.
  for (const FaxUserRecord& user : settings_.FaxUserRecords())
    if (!alias.empty() && user.alias == alias) return user.email;
  return {};
}
