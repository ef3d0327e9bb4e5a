// A line protocol the host serves: its name, its port and a session factory.
// Constructing one registers it with the process-wide list that
// ServerHost::StartAll() walks; destroying it removes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway/shell/ProtocolSession.h"

namespace tls {
class TlsContext;
}

// What the host enforces per listener.
struct ConnectionLimits {
  int maxConnections = 100;       // the excess gets BusyReply() and is closed
  // Each line must be complete this long after the one before (after the
  // greeting for the first), so one byte now and then does not keep a slot.
  int idleTimeoutSeconds = 300;
  int maxPerAddress = 10;         // open connections from one peer address
  int maxSessionSeconds = 3600;   // the whole connection, however busy
};

class ProtocolServer {
 public:
  ProtocolServer();
  ProtocolServer(const ProtocolServer&) = delete;
  ProtocolServer& operator=(const ProtocolServer&) = delete;
  virtual ~ProtocolServer();

  // Accepts "port" (any case) with a decimal value; false for anything else.
  virtual bool SetOption(const std::string& name, const std::string& value);
  virtual std::string Name() const = 0;
  // Read when the listener starts; 0 lets the system pick a free port.
  virtual int Port() const { return port_; }
  // A new session, owned by the caller.
  virtual std::unique_ptr<ProtocolSession> CreateSession() = 0;
  // Sent to a connection refused because maxConnections are open.
  virtual std::string BusyReply() const { return {}; }
  // Empty when a client at `address` may connect; otherwise what it is sent
  // before the host closes the connection, before any session exists.
  virtual std::string RefusalFor(const std::string& /*address*/) const { return {}; }
  virtual ConnectionLimits Limits() const { return limits_; }
  void SetLimits(const ConnectionLimits& limits) { limits_ = limits; }
  // False keeps the host from listening for this server (a port turned off).
  virtual bool Enabled() const { return true; }
  // The TLS the sessions may start (STARTTLS, STLS); nullptr: none. Asked
  // once when the listener starts.
  virtual std::shared_ptr<tls::TlsContext> Tls() { return nullptr; }
  // True when every connection speaks TLS from its first byte.
  virtual bool ImplicitTls() const { return false; }
  // Called for every registered server when the host stops.
  virtual void Stop() {}

 protected:
  int port_ = 0;

 private:
  ConnectionLimits limits_;
};

// Registered servers in registration order.
std::vector<ProtocolServer*> RegisteredServers();
