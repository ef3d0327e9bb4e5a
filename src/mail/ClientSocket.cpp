// POSIX sockets behind ClientSocket; waits are sliced so the stop flag is seen
// within a tenth of a second.
#include "mail/ClientSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "mail/StopFlag.h"
#include "mail/TlsContext.h"
#include "platform/sys/Clock.h"

namespace {
constexpr int kStopPollSliceMs = 100;

// Lets the getaddrinfo list be freed by unique_ptr on every return path, including the success
// return from inside the loop.
struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
}  // namespace

ClientSocket::ClientSocket() = default;

ClientSocket::~ClientSocket() { Close(); }

bool ClientSocket::ConnectTcp(const std::string& host, const std::string& port, int timeoutMs) {
  return Connect(host, port, SOCK_STREAM, timeoutMs);
}

// The descriptor is switched to non-blocking because sending and connecting rely on EAGAIN or
// EINPROGRESS followed by WaitFor, which applies the timeout and the stop flag.
void ClientSocket::Adopt(int fd) {
  Close();
  lastError_ = 0;
  fd_ = fd;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

bool ClientSocket::ConnectUdp(const std::string& host, const std::string& port) {
  return Connect(host, port, SOCK_DGRAM, 0);
}

// Tries each resolved address in order. A failed attempt closes its descriptor and records its
// error, so after a total failure LastError() describes the last address tried and IsOpen() is
// false.
bool ClientSocket::Connect(const std::string& host, const std::string& port, int type, int timeoutMs) {
  Close();
  lastError_ = 0;
  resolveError_.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    resolveError_ = gai_strerror(rc);
    // Gives callers that test LastError() a nonzero value. LastErrorText() still prefers the
    // resolver's own text.
    lastError_ = EHOSTUNREACH;
    return false;
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking, so the wait below can
    // bound it.
    fd_ = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd_ < 0) {
      lastError_ = errno;
      continue;
    }
    if (connect(fd_, ai->ai_addr, ai->ai_addrlen) == 0) return true;
    if (errno == EINPROGRESS && WaitFor(POLLOUT, timeoutMs) == Wait::kReady) {
      int soError = 0;
      socklen_t len = sizeof soError;
      // Writability after a non-blocking connect means it either completed or failed; SO_ERROR
      // tells which.
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len);
      if (soError == 0) return true;
      lastError_ = soError;
    } else if (errno != EINPROGRESS) {
      lastError_ = errno;
    } else if (lastError_ == 0) {
      lastError_ = ETIMEDOUT;
    }
    ::close(fd_);
    fd_ = -1;
  }
  return false;
}

bool ClientSocket::WaitForTls(bool forWrite, int timeoutMs) {
  const Wait wait = WaitFor(forWrite ? POLLOUT : POLLIN, timeoutMs);
  return wait == Wait::kReady;
}

bool ClientSocket::StartTls(const tls::TlsContext& context, const std::string& hostName, int timeoutMs,
                            std::string& error) {
  if (fd_ < 0 || tls_) {
    error = fd_ < 0 ? "not connected" : "TLS is already running";
    return false;
  }
  // Kept in a member because the wait callback reads it during the handshake and again during
  // every later Receive on the TLS stream.
  tlsTimeoutMs_ = timeoutMs;
  tls_ = tls::TlsStream::Connect(context, fd_, hostName, error,
                                 [this](bool forWrite) { return WaitForTls(forWrite, tlsTimeoutMs_); });
  // A stop makes WaitFor return kStopped, which fails the handshake. The error is replaced so the
  // caller can tell a shut-down from a refused handshake.
  if (!tls_ && mail::StopRequested()) error = "stopped";
  return tls_ != nullptr;
}

std::string ClientSocket::TlsDescription() const { return tls_ ? tls_->Description() : std::string(); }

bool ClientSocket::SendAll(const void* data, std::size_t size, int timeoutMs) {
  if (tls_) {
    const bool sent = tls_->Write(std::string_view(static_cast<const char*>(data), size),
                                  [this, timeoutMs](bool forWrite) { return WaitForTls(forWrite, timeoutMs); });
    // A TLS-level failure may leave no errno behind; EPROTO keeps LastError() nonzero.
    if (!sent && lastError_ == 0) lastError_ = EPROTO;
    return sent;
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n >= 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      lastError_ = errno;
      return false;
    }
    // Partial sends loop back. Each wait for room gets the full timeoutMs, so the limit applies
    // per wait, not to the whole send.
    if (WaitFor(POLLOUT, timeoutMs) != Wait::kReady) {
      if (lastError_ == 0) lastError_ = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

ClientSocket::Wait ClientSocket::WaitReadable(int timeoutMs) {
  // Bytes TLS has already decrypted do not show on the descriptor.
  if (tls_ && tls_->HasBuffered()) return Wait::kReady;
  return WaitFor(POLLIN, timeoutMs);
}

ClientSocket::Wait ClientSocket::WaitFor(short events, int timeoutMs) {
  if (fd_ < 0) return Wait::kError;
  // A negative timeout counts as zero, giving an immediate kTimeout without polling. With 250 ms,
  // the polls last 100, 100 and then 50 ms.
  const uint64_t deadline = sys::TickCountMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (mail::StopRequested()) return Wait::kStopped;
    const uint64_t now = sys::TickCountMs();
    if (now >= deadline) {
      lastError_ = ETIMEDOUT;
      return Wait::kTimeout;
    }
    const int slice = static_cast<int>(std::min<uint64_t>(deadline - now, kStopPollSliceMs));
    pollfd pfd{fd_, events, 0};
    const int rc = poll(&pfd, 1, slice);
    if (rc > 0) return Wait::kReady;  // errors and hang-ups show in the following call
    // EINTR retries against the same deadline.
    if (rc < 0 && errno != EINTR) {
      lastError_ = errno;
      return Wait::kError;
    }
  }
}

long ClientSocket::Receive(void* buffer, std::size_t size) {
  if (tls_) {
    // Cleared first so that an error left by an earlier call cannot hide or fake the result of
    // this read.
    lastError_ = 0;
    const ssize_t n = tls_->Read(static_cast<char*>(buffer), size,
                                 [this](bool forWrite) { return WaitForTls(forWrite, tlsTimeoutMs_); });
    if (n < 0 && lastError_ == 0) lastError_ = EPROTO;
    return static_cast<long>(n);
  }
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    lastError_ = errno;
    return -1;
  }
}

void ClientSocket::Close() {
  // Sends close_notify and drops the stream before the descriptor it is layered on is closed.
  if (tls_) tls_->Shutdown();
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string ClientSocket::LastErrorText() const {
  if (!resolveError_.empty()) return resolveError_;
  if (lastError_ == 0) return {};
  return std::strerror(lastError_);
}
