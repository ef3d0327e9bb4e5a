// The gateway's SMTP listener: "Velkor SMTP Server" on the ProxySMTP port,
// one SmtpServerSession per connection.
#pragma once

#include <memory>
#include <string>

#include "gateway/servers/SmtpProxySession.h"
#include "gateway/servers/AuthPenalty.h"
#include "gateway/servers/GatewayTls.h"
#include "gateway/servers/SpoolReservations.h"
#include "gateway/servers/UserDirectory.h"
#include "gateway/shell/ProtocolServer.h"
#include "platform/sys/GroupSync.h"

class GatewaySettings;

class SmtpServer : public ProtocolServer {
 public:
  // `implicitTls`: the SMTPS server on ProxySMTPS, TLS from the first byte.
  explicit SmtpServer(GatewaySettings& settings, SmtpLimits limits = {}, bool implicitTls = false);

  std::string Name() const override { return implicitTls_ ? "Velkor SMTPS Server" : "Velkor SMTP Server"; }
  // The ProxySMTP (ProxySMTPS) setting, unless SetOption("port") chose one.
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
  // The 421 reply of the table, naming this host.
  std::string BusyReply() const override;

 private:
  GatewaySettings& settings_;
  FaxUserDirectory users_;
  AuthPenalty* penalty_ = nullptr;
  GatewayTls* tls_ = nullptr;
  bool implicitTls_ = false;
  SmtpLimits limits_;
  sys::DirectorySyncGroups directorySyncs_;  // the sessions share the spool's syncs
  SpoolReservations reservations_{directorySyncs_};
};

// The spool root of the settings, or application data + "Harlund/Velkor/Spool"
// while the settings have not derived it yet.
std::string GatewaySpoolRoot(const GatewaySettings& settings);
