// See ServerHost.h.
#include "gateway/shell/ServerHost.h"

#include "gateway/shell/ServerListener.h"

ServerHost::ServerHost() = default;

ServerHost::~ServerHost() { Stop(); }

void ServerHost::SetActivitySink(ActivitySink sink) {
  std::lock_guard lock(mutex_);
  activity_ = std::move(sink);
}

// The lock is held for the whole start, so Stop and BoundPort wait for it. A disabled server gets
// no listener and no report. Each listener gets a copy of the sink, so a later SetActivitySink
// does not reach it.
std::vector<std::string> ServerHost::Start(const std::vector<ProtocolServer*>& servers) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> failures;
  for (ProtocolServer* server : servers) {
    if (!server->Enabled()) continue;
    auto listener = std::make_unique<ServerListener>(*server, activity_);
    if (!listener->Start()) failures.push_back(listener->Failure());
    // Kept even when it failed, as the record that it was tried.
    listeners_.push_back(std::move(listener));
  }
  return failures;
}

// The list is taken under the lock and stopped outside it, so BoundPort callers are not held while
// threads are joined. The listeners are destroyed when `stopping` goes out of scope.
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
  // A function-local static is built on first use, and C++ makes that first construction
  // thread-safe.
  static ServerHost host;
  return host;
}

std::vector<std::string> ServerHost::StartAll() { return Instance().Start(RegisteredServers()); }

void ServerHost::StopAll() {
  Instance().Stop();
  for (ProtocolServer* server : RegisteredServers()) server->Stop();
}
