// A connected client socket (TCP for SMTP, UDP for DNS) owning its descriptor.
// Every wait is bounded and polls the process-wide stop flag, so a shut-down
// never waits for a silent peer. A TCP connection can be switched to TLS;
// sending and receiving then go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tls {
class TlsContext;
class TlsStream;
}  // namespace tls

class ClientSocket {
 public:
  enum class Wait { kReady, kTimeout, kStopped, kError };

  ClientSocket();
  ~ClientSocket();
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  // Resolves `host` (name or literal) and connects to the first address that
  // answers within `timeoutMs`. For UDP "connect" only fixes the peer.
  // False with LastError() set on failure.
  bool ConnectTcp(const std::string& host, const std::string& port, int timeoutMs);
  bool ConnectUdp(const std::string& host, const std::string& port);
  // Takes over a descriptor already connected (a socket pair in tests).
  void Adopt(int fd);

  // Sends all of `data`; for UDP one datagram. Waits at most `timeoutMs` for room.
  bool SendAll(const void* data, std::size_t size, int timeoutMs);
  bool SendAll(const std::string& data, int timeoutMs) { return SendAll(data.data(), data.size(), timeoutMs); }

  // Waits until bytes (or the peer's close) can be read.
  Wait WaitReadable(int timeoutMs);
  // One recv(): bytes read, 0 when the peer closed, -1 on error (LastError()).
  long Receive(void* buffer, std::size_t size);

  // Runs the client handshake on the connection (the host name is checked
  // when the context verifies); waits at most `timeoutMs` for each step, here
  // and in every later TLS read. False with `error` saying why.
  bool StartTls(const tls::TlsContext& context, const std::string& hostName, int timeoutMs, std::string& error);
  bool HasTls() const { return tls_ != nullptr; }
  // "TLSv1.3 TLS_AES_256_GCM_SHA384", empty without TLS.
  std::string TlsDescription() const;

  // Ends TLS (close_notify, best effort) and closes the descriptor.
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

  bool WaitForTls(bool forWrite, int timeoutMs);

  int fd_ = -1;
  int lastError_ = 0;
  std::string resolveError_;
  std::unique_ptr<tls::TlsStream> tls_;
  int tlsTimeoutMs_ = 0;
};
