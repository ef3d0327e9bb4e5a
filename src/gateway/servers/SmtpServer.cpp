// See SmtpServer.h.
#include "gateway/servers/SmtpServer.h"

#include "gateway/servers/SmtpReply.h"
#include "gateway/servers/SmtpServerSession.h"
#include "gateway/shell/ClientNetworks.h"
#include "gateway/shell/GatewaySettings.h"
#include "platform/sys/ComputerName.h"
#include "platform/sys/SysPaths.h"

SmtpServer::SmtpServer(GatewaySettings& settings, SmtpLimits limits, bool implicitTls)
    : settings_(settings), users_(settings), limits_(limits), implicitTls_(implicitTls) {}

int SmtpServer::Port() const {
  if (port_) return port_;
  // A non-zero port_ wins; otherwise the plain and implicit-TLS servers each read their own port
  // setting.
  return implicitTls_ ? int(settings_.proxySmtps) : int(settings_.proxySmtp);
}

std::unique_ptr<ProtocolSession> SmtpServer::CreateSession() {
  // Every session shares this server's user directory, penalty, directory syncs and spool
  // reservations. RequireAuth is on only when the setting is exactly 1.
  auto session = std::make_unique<SmtpServerSession>(GatewaySpoolRoot(settings_), &users_, limits_);
  session->SetAuthPenalty(penalty_);
  session->SetDirectorySyncs(&directorySyncs_);
  session->SetReservations(&reservations_);
  session->SetRequireAuth(settings_.requireAuth == 1);
  return session;
}

std::string SmtpServer::BusyReply() const { return FormatSmtpReply(421, sys::ComputerName()); }

std::string GatewaySpoolRoot(const GatewaySettings& settings) {
  std::string root = settings.spoolDirectory.Get();
  // An empty setting falls back to the application-data path.
  if (!root.empty()) return root;
  return sys::JoinPath(sys::ApplicationDataDir(), "Harlund/Velkor/Spool");
}

std::string SmtpServer::RefusalFor(const std::string& address) const {
  // The network list is parsed from the setting on each call. An empty string lets the client in;
  // anything else is sent as the refusal.
  if (ClientNetworks::FromSetting(settings_.allowedNetworks.Get()).Allows(address)) return {};
  return "554 5.7.1 " + sys::ComputerName() + " takes no mail from " + address + "\r\n";
}

// The plain SMTP server is always enabled.
bool SmtpServer::Enabled() const { return !implicitTls_ || port_ != 0 || settings_.proxySmtps != 0; }

std::shared_ptr<tls::TlsContext> SmtpServer::Tls() { return tls_ ? tls_->Context() : nullptr; }
