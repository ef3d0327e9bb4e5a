// The one question a server-side AUTH mechanism asks about a user. The SMTP
// and POP3 servers answer it from the fax user list.
#pragma once

#include <string>

class CredentialLookup {
 public:
  virtual ~CredentialLookup() = default;
  // True and `password` filled when `user` is known (exact, case-sensitive).
  virtual bool LookupPassword(const std::string& user, std::string& password) const = 0;
};
