// The listening socket of one ProtocolServer and its accept thread. Owns the
// connections it accepted; ended ones are reaped at the next accept.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gateway/shell/ProtocolServer.h"
#include "gateway/shell/ServerConnection.h"

class ServerListener {
 public:
  using ActivitySink = std::function<void(const std::string&)>;

  ServerListener(ProtocolServer& server, ActivitySink activity);
  ServerListener(const ServerListener&) = delete;
  ServerListener& operator=(const ServerListener&) = delete;
  ~ServerListener();

  // Binds and listens on the server's port and starts accepting. False (and
  // an activity line) when the port cannot be opened; nothing is accepted then.
  bool Start();
  // Stops accepting, stops every connection and waits for all threads.
  void Stop();

  // The port actually bound, 0 when not listening.
  int BoundPort() const { return boundPort_; }
  ProtocolServer& Server() const { return server_; }
  // The line Start() reported when it failed; empty otherwise.
  const std::string& Failure() const { return failure_; }

 private:
  bool Open(int port);
  void AcceptLoop();
  void Admit(int fd);
  void ReapEnded();
  // Counts a connection from `address`; false when it already has its share.
  bool TakeAddressSlot(const std::string& address);
  void ReleaseAddressSlot(const std::string& address);

  ProtocolServer& server_;
  ActivitySink activity_;
  ConnectionLimits limits_;
  std::shared_ptr<tls::TlsContext> tls_;
  int listenFd_ = -1;
  int boundPort_ = 0;
  std::string failure_;
  std::atomic<bool> stop_{false};
  std::atomic<int> openConnections_{0};
  std::thread acceptThread_;
  std::mutex connectionsMutex_;
  std::list<std::unique_ptr<ServerConnection>> connections_;
  std::mutex addressMutex_;
  std::map<std::string, int> perAddress_;  // open connections by peer address
};
