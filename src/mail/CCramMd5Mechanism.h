// CRAM-MD5 (RFC 2195): the server sends a challenge, the client answers with
// its user name and the HMAC-MD5 of the challenge keyed with its password.
#pragma once

#include "mail/CAuthMechanism.h"

class CCramMd5Mechanism : public CAuthMechanism {
 public:
  CCramMd5Mechanism();

  int32_t Priority() const override { return 2; }
  std::string Name() const override { return "CRAM-MD5"; }

  int ServerStart(AuthServerExchange& exchange, std::string& out) const override;
  int ServerStep(AuthServerExchange& exchange, std::string_view in, std::string& out) const override;
  int ClientStart(const AuthClientCredentials& credentials, std::string& out) const override;
  int ClientStep(const AuthClientCredentials& credentials, std::string_view in,
                 std::string& out) const override;
};
