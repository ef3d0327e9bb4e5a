// TLS over a connected TCP socket with OpenSSL, for the gateway's servers
// (STARTTLS, STLS, implicit-TLS ports) and for its mail clients. TLS 1.2 is
// the oldest version spoken either way. Not thread-safe per stream; a
// context is shared read-only by many streams.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tls {

class TlsContext {
 public:
  // A server context with this certificate chain and key (PEM files);
  // nullptr and `error` when they cannot be used.
  static std::shared_ptr<TlsContext> Server(const std::string& certificatePath, const std::string& keyPath,
                                            std::string& error);
  // A client context. `caFile` empty: the system's trusted authorities.
  // With `verify` false the peer's certificate is not checked.
  static std::shared_ptr<TlsContext> Client(bool verify, const std::string& caFile, std::string& error);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* Native() const { return context_; }
  bool IsServer() const { return server_; }

 private:
  TlsContext(SSL_CTX* context, bool server) : context_(context), server_(server) {}
  SSL_CTX* context_;
  bool server_;
};

// One TLS session on a socket the caller keeps owning and closes.
class TlsStream {
 public:
  // For a non-blocking socket: waits until it is readable (`forWrite` false)
  // or writable; false gives up the operation (time-out, stop). Without one
  // the socket must be blocking.
  using Waiter = std::function<bool(bool forWrite)>;

  // Runs the server handshake on `fd`; nullptr and `error` when it fails.
  static std::unique_ptr<TlsStream> Accept(const TlsContext& context, int fd, std::string& error);
  // Runs the client handshake, checking the certificate against `hostName`
  // when the context verifies.
  static std::unique_ptr<TlsStream> Connect(const TlsContext& context, int fd, const std::string& hostName,
                                            std::string& error, const Waiter& wait = {});
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Up to `size` bytes: > 0 read, 0 the peer closed, -1 an error.
  ssize_t Read(char* buffer, std::size_t size, const Waiter& wait = {});
  // The whole text, or false.
  bool Write(std::string_view text, const Waiter& wait = {});
  // Bytes already decrypted that a poll() on the socket would not show.
  bool HasBuffered() const;
  // Sends close_notify (best effort).
  void Shutdown();
  // "TLSv1.3 TLS_AES_256_GCM_SHA384"
  std::string Description() const;

 private:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  SSL* ssl_;
};

// The last OpenSSL errors as one line.
std::string LastError();

}  // namespace tls
