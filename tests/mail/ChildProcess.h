// Starts a helper program (a DNS or SMTP peer) for a test and ends it when
// the test is done. Also hands out free loopback ports.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/sys/Clock.h"

extern char** environ;

namespace testing_support {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Started() const { return pid_ > 0; }
  // False once the program has ended on its own (say, its port was taken).
  bool Running() {
    int status = 0;
    if (pid_ > 0 && !exited_ && waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return pid_ > 0 && !exited_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to a free port on
// 127.0.0.1; the port goes to `port`.
inline int BindLoopback(int type, int& port) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A loopback port nobody listens on right now (type SOCK_DGRAM or SOCK_STREAM).
inline int FreeLoopbackPort(int type) {
  int port = 0;
  close(BindLoopback(type, port));
  return port;
}

// Waits until a peer started by the test accepts TCP connections on
// host:port; false after `deadlineMs`. Probes every 20 ms: a starting
// interpreter gives no other sign that it is ready.
inline bool WaitUntilTcpListening(const std::string& host, int port, uint64_t deadlineMs = 15000) {
  const uint64_t deadline = sys::TickCountMs() + deadlineMs;
  while (sys::TickCountMs() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (up) return true;
    timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace testing_support
