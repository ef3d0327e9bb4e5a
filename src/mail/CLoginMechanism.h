// LOGIN: the server prompts "Username:" and "Password:" (base64), the client
// answers each with the base64 text.
#pragma once

#include "mail/CAuthMechanism.h"

class CLoginMechanism : public CAuthMechanism {
 public:
  CLoginMechanism();

  int32_t Priority() const override { return 0; }
  std::string Name() const override { return "LOGIN"; }

  int ServerStart(AuthServerExchange& exchange, std::string& out) const override;
  int ServerStep(AuthServerExchange& exchange, std::string_view in, std::string& out) const override;
  int ClientStart(const AuthClientCredentials& credentials, std::string& out) const override;
  int ClientStep(const AuthClientCredentials& credentials, std::string_view in,
                 std::string& out) const override;
};
