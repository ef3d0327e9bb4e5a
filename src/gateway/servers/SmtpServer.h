// The gateway's SMTP listener: "Velkor SMTP Server" on the ProxySMTP port,
// one SmtpServerSession per connection.
#pragma once

#include <memory>
#include <string>

#include "gateway/servers/SmtpProxySession.h"
#include "gateway/servers/AuthPenalty.h"
#include "gateway/servers/UserDirectory.h"
#include "gateway/shell/ProtocolServer.h"

class GatewaySettings;

class SmtpServer : public ProtocolServer {
 public:
  explicit SmtpServer(GatewaySettings& settings, SmtpLimits limits = {});

  std::string Name() const override { return "Velkor SMTP Server"; }
  // The ProxySMTP setting, unless SetOption("port") chose one.
  int Port() const override;
  std::unique_ptr<ProtocolSession> CreateSession() override;
  // Handed to every session; outlives this server.
  void SetAuthPenalty(AuthPenalty* penalty) { penalty_ = penalty; }
  // The 421 reply of the table, naming this host.
  std::string BusyReply() const override;

 private:
  GatewaySettings& settings_;
  FaxUserDirectory users_;
  AuthPenalty* penalty_ = nullptr;
  SmtpLimits limits_;
};

// The spool root of the settings, or application data + "Harlund/Velkor/Spool"
// while the settings have not derived it yet.
std::string GatewaySpoolRoot(const GatewaySettings& settings);
