// See ProtocolServer.h.
#include "gateway/shell/ProtocolServer.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <strings.h>

namespace {

struct ServerRegistry {
  std::mutex mutex;
  std::vector<ProtocolServer*> servers;
};

// The registry is made on first use, so servers constructed during static initialisation of any
// file find it ready.
ServerRegistry& TheRegistry() {
  static ServerRegistry registry;
  return registry;
}

}  // namespace

ProtocolServer::ProtocolServer() {
  ServerRegistry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.servers.push_back(this);
}

ProtocolServer::~ProtocolServer() {
  ServerRegistry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  std::erase(registry.servers, this);
}

bool ProtocolServer::SetOption(const std::string& name, const std::string& value) {
  if (strcasecmp(name.c_str(), "port") != 0) return false;
  int port = 0;
  // from_chars reads no sign or leading spaces, and the end check refuses trailing text such as
  // "80x". A value of 0 is accepted and lets the system choose the port.
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
    return false;
  port_ = port;
  return true;
}

// Returns a copy taken under the lock, so callers walk it without holding the mutex while servers
// register or go away.
std::vector<ProtocolServer*> RegisteredServers() {
  ServerRegistry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.servers;
}
