// See SmtpServer.h.
#include "gateway/servers/SmtpServer.h"

#include "gateway/servers/SmtpReply.h"
#include "gateway/servers/SmtpServerSession.h"
#include "gateway/shell/GatewaySettings.h"
#include "platform/sys/ComputerName.h"
#include "platform/sys/SysPaths.h"

SmtpServer::SmtpServer(GatewaySettings& settings, SmtpLimits limits)
    : settings_(settings), users_(settings), limits_(limits) {}

int SmtpServer::Port() const { return port_ ? port_ : int(settings_.proxySmtp); }

std::unique_ptr<ProtocolSession> SmtpServer::CreateSession() {
  auto session = std::make_unique<SmtpServerSession>(GatewaySpoolRoot(settings_), &users_, limits_);
  session->SetAuthPenalty(penalty_);
  return session;
}

std::string SmtpServer::BusyReply() const { return FormatSmtpReply(421, sys::ComputerName()); }

std::string GatewaySpoolRoot(const GatewaySettings& settings) {
  std::string root = settings.spoolDirectory.Get();
  if (!root.empty()) return root;
  return sys::JoinPath(sys::ApplicationDataDir(), "Harlund/Velkor/Spool");
}
