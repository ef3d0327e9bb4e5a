// The gateway's POP3 listener: "VELKOR POP3 Proxy" on the ProxyPOP3 port,
// one Pop3ServerSession per connection.
#pragma once

#include <memory>
#include <string>

#include "gateway/servers/AuthPenalty.h"
#include "gateway/servers/GatewayTls.h"
#include "gateway/servers/UserDirectory.h"
#include "gateway/shell/ProtocolServer.h"

class GatewaySettings;

class Pop3Server : public ProtocolServer {
 public:
  // `implicitTls`: the POP3S server on ProxyPOP3S, TLS from the first byte.
  explicit Pop3Server(GatewaySettings& settings, bool implicitTls = false);

  std::string Name() const override { return implicitTls_ ? "VELKOR POP3S Proxy" : "VELKOR POP3 Proxy"; }
  // The ProxyPOP3 (ProxyPOP3S) setting, unless SetOption("port") chose one.
  int Port() const override;
  std::unique_ptr<ProtocolSession> CreateSession() override;
  // Refuses clients outside the AllowedNetworks setting.
  std::string RefusalFor(const std::string& address) const override;
  // The implicit-TLS server runs only while its port setting is not 0.
  bool Enabled() const override;
  std::shared_ptr<tls::TlsContext> Tls() override;
  bool ImplicitTls() const override { return implicitTls_; }
  // Where the sessions' TLS comes from; outlives this server. None: no TLS.
  void SetTls(GatewayTls* tls) { tls_ = tls; }
  // Handed to every session; outlives this server.
  void SetAuthPenalty(AuthPenalty* penalty) { penalty_ = penalty; }
  std::string BusyReply() const override { return "-ERR too many connections\r\n"; }

 private:
  GatewaySettings& settings_;
  FaxUserDirectory users_;
  AuthPenalty* penalty_ = nullptr;
  GatewayTls* tls_ = nullptr;
  bool implicitTls_ = false;
};
