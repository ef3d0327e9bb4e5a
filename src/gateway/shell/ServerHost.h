// Runs the gateway's line protocols: one listener per ProtocolServer, one
// thread per connection, blocking sockets. StartAll()/StopAll() drive the
// process-wide host over the registered servers.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/shell/ProtocolServer.h"

class ServerListener;

class ServerHost {
 public:
  using ActivitySink = std::function<void(const std::string&)>;

  ServerHost();
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;
  ~ServerHost();

  // Where user-visible lines go (a port that cannot be opened); set before Start.
  void SetActivitySink(ActivitySink sink);

  // Starts a listener for each server, in order. Ports are read now. A port
  // that cannot be opened is reported and skipped; the others still start.
  // Returns the report line of each port that could not be opened.
  std::vector<std::string> Start(const std::vector<ProtocolServer*>& servers);
  // Stops every listener and connection and waits for their threads.
  void Stop();

  // The port `server` listens on, 0 when it is not listening.
  int BoundPort(const ProtocolServer& server) const;

  // The process-wide host.
  static ServerHost& Instance();
  // Instance().Start(RegisteredServers()).
  static std::vector<std::string> StartAll();
  // Instance().Stop(), then Stop() on every registered server.
  static void StopAll();

 private:
  mutable std::mutex mutex_;
  ActivitySink activity_;
  std::vector<std::unique_ptr<ServerListener>> listeners_;
};
