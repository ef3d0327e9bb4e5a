// See Pop3Server.h.
#include "gateway/servers/Pop3Server.h"

#include "gateway/servers/Pop3ServerSession.h"
#include "gateway/servers/SmtpServer.h"
#include "gateway/shell/GatewaySettings.h"

Pop3Server::Pop3Server(GatewaySettings& settings) : settings_(settings), users_(settings) {}

int Pop3Server::Port() const { return port_ ? port_ : int(settings_.proxyPop3); }

std::unique_ptr<ProtocolSession> Pop3Server::CreateSession() {
  auto session = std::make_unique<Pop3ServerSession>(GatewaySpoolRoot(settings_), &users_);
  session->SetAuthPenalty(penalty_);
  return session;
}
