// See TraceReceiver.h.
#include "viewer/TraceReceiver.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Fails when the path plus its terminating NUL would not fit in sun_path.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
  if (path.size() >= sizeof(addr.sun_path)) return false;
  addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A socket file answers a connect only while some viewer holds it.
bool SomeoneListens(const sockaddr_un& addr) {
  int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(probe);
  return live;
}

}  // namespace

// Only an opened receiver removes the socket file, so a failed Open never deletes another viewer's
// socket.
TraceReceiver::~TraceReceiver() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

bool TraceReceiver::Open(const std::string& path, std::string& error) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    error = "socket path too long: " + path;
    return false;
  }
  if (SomeoneListens(addr)) {
    error = "another viewer is already receiving on " + path;
    return false;
  }
  ::unlink(path.c_str());
  // The stale file is unlinked just before this, because bind fails on an existing path. The
  // socket is non-blocking, so Next returns at once when the queue is empty.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    error = "cannot bind " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  // A deep queue lets bursts from the gateway through; senders drop when full.
  int size = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  // The path is kept only after bind succeeds. The SO_RCVBUF result is not checked.
  fd_ = fd;
  path_ = path;
  return true;
}

// Skips the 4-byte type without reading it. For example, 4 type bytes followed by "abc\0xyz" give
// "abc"; exactly 4 bytes give an empty text, and fewer give nothing.
std::optional<std::string> TraceReceiver::DecodeRecord(const char* data, std::size_t size) {
  if (size < sizeof(uint32_t)) return std::nullopt;
  const char* text = data + sizeof(uint32_t);
  std::size_t available = size - sizeof(uint32_t);
  const void* nul = std::memchr(text, '\0', available);
  std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : available;
  return std::string(text, length);
}

std::optional<std::string> TraceReceiver::Next() {
  // Datagrams longer than 4096 bytes are cut to the buffer by recv. An interrupted recv is
  // retried, an empty queue ends with nothing, and undecodable records are skipped by reading on.
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (auto text = DecodeRecord(buffer, static_cast<std::size_t>(n))) return text;
  }
}
