// The gateway's two line-protocol servers, SMTP ("Velkor SMTP Server" on
// ProxySMTP) and POP3 ("VELKOR POP3 Proxy" on ProxyPOP3). Constructing this
// registers both with the host, so ServerHost::StartAll() serves them;
// they stay registered while the object lives.
#pragma once

#include <memory>

#include "gateway/servers/SmtpServer.h"

class GatewaySettings;

class GatewayServers {
 public:
  explicit GatewayServers(GatewaySettings& settings, SmtpLimits smtpLimits = {});

  SmtpServer& Smtp() { return smtp_; }

 private:
  SmtpServer smtp_;
};
