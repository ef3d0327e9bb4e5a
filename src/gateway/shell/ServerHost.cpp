// See ServerHost.h.
#include "gateway/shell/ServerHost.h"

#include "gateway/shell/ServerListener.h"

ServerHost::ServerHost() = default;

ServerHost::~ServerHost() { Stop(); }

void ServerHost::SetActivitySink(ActivitySink sink) {
  std::lock_guard lock(mutex_);
  activity_ = std::move(sink);
}

void ServerHost::Start(const std::vector<ProtocolServer*>& servers) {
  std::lock_guard lock(mutex_);
  for (ProtocolServer* server : servers) {
    if (!server->Enabled()) continue;
    auto listener = std::make_unique<ServerListener>(*server, activity_);
    listener->Start();
    // Kept even when it failed, as the record that it was tried.
    listeners_.push_back(std::move(listener));
  }
}

void ServerHost::Stop() {
  std::vector<std::unique_ptr<ServerListener>> stopping;
  {
    std::lock_guard lock(mutex_);
    stopping.swap(listeners_);
  }
  for (auto& listener : stopping) listener->Stop();
}

int ServerHost::BoundPort(const ProtocolServer& server) const {
  std::lock_guard lock(mutex_);
  for (const auto& listener : listeners_)
    if (&listener->Server() == &server && listener->BoundPort()) return listener->BoundPort();
  return 0;
}

ServerHost& ServerHost::Instance() {
  static ServerHost host;
  return host;
}

void ServerHost::StartAll() { Instance().Start(RegisteredServers()); }

void ServerHost::StopAll() {
  Instance().Stop();
  for (ProtocolServer* server : RegisteredServers()) server->Stop();
}
