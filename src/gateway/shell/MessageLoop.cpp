// See MessageLoop.h.
#include "gateway/shell/MessageLoop.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace shell {

MessageLoop::MessageLoop() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &mask, nullptr) != 0) throw std::runtime_error("cannot block signals");
  std::signal(SIGPIPE, SIG_IGN);
  signalFd_ = ::signalfd(-1, &mask, SFD_CLOEXEC);
  quitFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd_ < 0 || quitFd_ < 0) {
    std::string reason = std::strerror(errno);
    if (signalFd_ >= 0) ::close(signalFd_);
    if (quitFd_ >= 0) ::close(quitFd_);
    throw std::runtime_error("cannot create the message loop: " + reason);
  }
}

MessageLoop::~MessageLoop() {
  ::close(signalFd_);
  ::close(quitFd_);
}

void MessageLoop::PostQuit() {
  uint64_t one = 1;
  // An eventfd counter cannot fill up with a few posts; a failed write would
  // only mean the loop is already ending.
  [[maybe_unused]] ssize_t n = ::write(quitFd_, &one, sizeof(one));
}

int MessageLoop::Run() {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {quitFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("message loop: ") + std::strerror(errno));
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        return static_cast<int>(info.ssi_signo);
      }
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(quitFd_, &count, sizeof(count));
      return 0;
    }
  }
}

}  // namespace shell
