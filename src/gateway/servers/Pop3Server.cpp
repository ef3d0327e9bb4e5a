// See Pop3Server.h.
#include "gateway/servers/Pop3Server.h"

#include "gateway/servers/Pop3ServerSession.h"
#include "gateway/servers/SmtpServer.h"
#include "gateway/shell/ClientNetworks.h"
#include "gateway/shell/GatewaySettings.h"

Pop3Server::Pop3Server(GatewaySettings& settings, bool implicitTls)
    : settings_(settings), users_(settings), implicitTls_(implicitTls) {}

int Pop3Server::Port() const {
  // A port_ chosen through SetOption("port") takes precedence over both port settings.
  if (port_) return port_;
  return implicitTls_ ? int(settings_.proxyPop3s) : int(settings_.proxyPop3);
}

std::unique_ptr<ProtocolSession> Pop3Server::CreateSession() {
  // Each session holds a pointer to this server's users_, plus the shared penalty, which may be
  // null.
  auto session = std::make_unique<Pop3ServerSession>(GatewaySpoolRoot(settings_), &users_);
  session->SetAuthPenalty(penalty_);
  return session;
}

std::string Pop3Server::RefusalFor(const std::string& address) const {
  // AllowedNetworks is parsed on every call, so a changed setting applies to the next connection;
  // an empty result means the client is let in.
  if (ClientNetworks::FromSetting(settings_.allowedNetworks.Get()).Allows(address)) return {};
  return "-ERR [AUTH] " + address + " may not use this server\r\n";
}

// The plain server is always enabled; the implicit-TLS one is enabled only when a port is chosen
// or ProxyPOP3S is not 0.
bool Pop3Server::Enabled() const { return !implicitTls_ || port_ != 0 || settings_.proxyPop3s != 0; }

// Without SetTls the result is nullptr, and sessions get no TLS.
std::shared_ptr<tls::TlsContext> Pop3Server::Tls() { return tls_ ? tls_->Context() : nullptr; }
