// The gateway's POP3 listener: "VELKOR POP3 Proxy" on the ProxyPOP3 port,
// one Pop3ServerSession per connection.
#pragma once

#include <memory>
#include <string>

#include "gateway/servers/AuthPenalty.h"
#include "gateway/servers/UserDirectory.h"
#include "gateway/shell/ProtocolServer.h"

class GatewaySettings;

class Pop3Server : public ProtocolServer {
 public:
  explicit Pop3Server(GatewaySettings& settings);

  std::string Name() const override { return "VELKOR POP3 Proxy"; }
  // The ProxyPOP3 setting, unless SetOption("port") chose one.
  int Port() const override;
  std::unique_ptr<ProtocolSession> CreateSession() override;
  // Handed to every session; outlives this server.
  void SetAuthPenalty(AuthPenalty* penalty) { penalty_ = penalty; }
  std::string BusyReply() const override { return "-ERR too many connections\r\n"; }

 private:
  GatewaySettings& settings_;
  FaxUserDirectory users_;
  AuthPenalty* penalty_ = nullptr;
};
