// Who may log on to the gateway's SMTP AUTH and POP3, and which recipients
// the SMTP server takes. The sessions hold a pointer; they never own it.
#pragma once

#include <string>

#include "mail/CredentialLookup.h"

class GatewaySettings;

class UserDirectory : public CredentialLookup {
 public:
  // The gateway takes mail for every address; fax numbers are found later.
  virtual bool RecipientAllowed(const std::string& /*address*/) const { return true; }
  // The mail address of the user who logs on as `alias`; empty when unknown.
  virtual std::string AddressOf(const std::string& /*alias*/) const { return {}; }
};

// The fax user list of the settings: a user logs on with alias and password.
class FaxUserDirectory : public UserDirectory {
 public:
  explicit FaxUserDirectory(const GatewaySettings& settings) : settings_(settings) {}
  bool LookupPassword(const std::string& alias, std::string& password) const override;
  std::string AddressOf(const std::string& alias) const override;

 private:
  const GatewaySettings& settings_;
};
