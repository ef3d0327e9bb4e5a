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

// The signals are blocked before the signalfd is made, so they queue on the descriptor instead of
// taking their default action; ignoring SIGPIPE turns a write to a closed socket into an error
// rather than an exit.
MessageLoop::MessageLoop() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &mask, nullptr) != 0) throw std::runtime_error("cannot block signals");
  std::signal(SIGPIPE, SIG_IGN);
  signalFd_ = ::signalfd(-1, &mask, SFD_CLOEXEC);
  quitFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  reloadFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // errno is read before the closes, which could change it, and each descriptor made so far is
  // closed before the throw.
  if (signalFd_ < 0 || quitFd_ < 0 || reloadFd_ < 0) {
    std::string reason = std::strerror(errno);
    if (signalFd_ >= 0) ::close(signalFd_);
    if (quitFd_ >= 0) ::close(quitFd_);
    if (reloadFd_ >= 0) ::close(reloadFd_);
    throw std::runtime_error("cannot create the message loop: " + reason);
  }
}

MessageLoop::~MessageLoop() {
  ::close(signalFd_);
  ::close(quitFd_);
  ::close(reloadFd_);
}

void MessageLoop::PostReload() {
  uint64_t one = 1;
  // Adding 1 to the eventfd counter wakes Run; several posts add up and are read back as one
  // value.
  [[maybe_unused]] ssize_t n = ::write(reloadFd_, &one, sizeof(one));
}

void MessageLoop::PostQuit() {
  uint64_t one = 1;
  // An eventfd counter cannot fill up with a few posts; a failed write would
  // only mean the loop is already ending.
  [[maybe_unused]] ssize_t n = ::write(quitFd_, &one, sizeof(one));
}

int MessageLoop::Run() {
  pollfd fds[3] = {{signalFd_, POLLIN, 0}, {quitFd_, POLLIN, 0}, {reloadFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("message loop: ") + std::strerror(errno));
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        // SIGTERM or SIGINT end the loop with their number; SIGHUP only calls the reload handler
        // and the loop goes on.
        if (info.ssi_signo != SIGHUP) return static_cast<int>(info.ssi_signo);
        if (reload_) reload_();
      }
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // Quit is checked before reload, so a reload pending in the same wake-up is not run.
      [[maybe_unused]] ssize_t n = ::read(quitFd_, &count, sizeof(count));
      return 0;
    }
    if (fds[2].revents & POLLIN) {
      uint64_t count = 0;
      // The read resets the counter to zero, so the descriptor is not ready again until the next
      // post.
      [[maybe_unused]] ssize_t n = ::read(reloadFd_, &count, sizeof(count));
      if (reload_) reload_();  // several requests meanwhile need one reload
    }
  }
}

}  // namespace shell
