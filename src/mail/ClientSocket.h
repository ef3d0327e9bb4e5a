// A connected client socket (TCP for SMTP, UDP for DNS) owning its descriptor.
// Every wait is bounded and polls the process-wide stop flag, so a shut-down
// never waits for a silent peer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ClientSocket {
 public:
  enum class Wait { kReady, kTimeout, kStopped, kError };

  ClientSocket() = default;
  ~ClientSocket() { Close(); }
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  // Resolves `host` (name or literal) and connects to the first address that
  // answers within `timeoutMs`. For UDP "connect" only fixes the peer.
  // False with LastError() set on failure.
  bool ConnectTcp(const std::string& host, const std::string& port, int timeoutMs);
  bool ConnectUdp(const std::string& host, const std::string& port);

  // Sends all of `data`; for UDP one datagram. Waits at most `timeoutMs` for room.
  bool SendAll(const void* data, std::size_t size, int timeoutMs);
  bool SendAll(const std::string& data, int timeoutMs) { return SendAll(data.data(), data.size(), timeoutMs); }

  // Waits until bytes (or the peer's close) can be read.
  Wait WaitReadable(int timeoutMs);
  // One recv(): bytes read, 0 when the peer closed, -1 on error (LastError()).
  long Receive(void* buffer, std::size_t size);

  void Close();
  // The descriptor, for a TLS session layered on the connection.
  int Descriptor() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // errno of the last failure, 0 when none.
  int LastError() const { return lastError_; }
  // A text for LastError() (strerror), or for a resolver failure.
  std::string LastErrorText() const;

 private:
  bool Connect(const std::string& host, const std::string& port, int type, int timeoutMs);
  Wait WaitFor(short events, int timeoutMs);

  int fd_ = -1;
  int lastError_ = 0;
  std::string resolveError_;
};
