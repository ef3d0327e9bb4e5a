// The gateway's line-protocol servers, SMTP ("Velkor SMTP Server" on
// ProxySMTP) and POP3 ("VELKOR POP3 Proxy" on ProxyPOP3), with STARTTLS/STLS,
// and their implicit-TLS twins on ProxySMTPS / ProxyPOP3S when those are set. Constructing this
// registers both with the host, so ServerHost::StartAll() serves them;
// they stay registered while the object lives.
#pragma once

#include <memory>

#include "gateway/servers/Pop3Server.h"
#include "gateway/servers/SmtpServer.h"

class GatewaySettings;

class GatewayServers {
 public:
  explicit GatewayServers(GatewaySettings& settings, SmtpLimits smtpLimits = {});

  SmtpServer& Smtp() { return smtp_; }
  SmtpServer& Smtps() { return smtps_; }
  Pop3Server& Pop3s() { return pop3s_; }
  GatewayTls& Tls() { return tls_; }
  AuthPenalty& Penalty() { return penalty_; }
  Pop3Server& Pop3() { return pop3_; }

 private:
  AuthPenalty penalty_;  // one per process: a guesser pays on every server
  GatewayTls tls_;
  SmtpServer smtp_;  // registered first: the host starts SMTP before POP3
  Pop3Server pop3_;
  SmtpServer smtps_;  // the implicit-TLS ports, when their settings are not 0
  Pop3Server pop3s_;
};
