// See LoopbackProbe.h.
#include "gateway/shell/LoopbackProbe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Owns one non-blocking IPv4 TCP socket and closes it when the scope ends; Fd() is negative when
// creation failed.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Retries after a signal interrupts the poll; true only when an event arrived in time, false on
// timeout or error.
bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

bool ProbeLoopbackServer(int port, int timeoutMs) {
  if (port <= 0 || port > 65535) return false;
  Socket socket;
  if (socket.Fd() < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // A non-blocking connect usually returns EINPROGRESS; writability then marks completion, and
    // SO_ERROR tells success from refusal.
    if (errno != EINPROGRESS || !WaitFor(socket.Fd(), POLLOUT, timeoutMs)) return false;
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  if (!WaitFor(socket.Fd(), POLLIN, timeoutMs)) return true;  // connected, no greeting yet
  char greeting[1023];
  ssize_t received = ::recv(socket.Fd(), greeting, sizeof(greeting), 0);
  // Zero bytes means the peer closed at once and a reset counts as closed; a greeting or any other
  // receive error counts as a running server.
  return received != 0 && !(received < 0 && errno == ECONNRESET);
}
