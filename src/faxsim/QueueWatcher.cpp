// inotify-based wait for new print jobs.
#include "faxsim/QueueWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace faxsim {

QueueWatcher::~QueueWatcher() {
  // The descriptor is open only after a successful inotify_init1 in Open().
  if (inotifyFd_ >= 0) close(inotifyFd_);
}

std::string QueueWatcher::Open(const std::string& directory) {
  // IN_NONBLOCK makes the drain loop in WaitForChange end with a failing read once no events are
  // left, instead of blocking.
  inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotifyFd_ < 0) return std::string("inotify: ") + std::strerror(errno);
  // Tickets are written aside and renamed into place (IN_MOVED_TO); a plain
  // write shows as IN_CLOSE_WRITE.
  if (inotify_add_watch(inotifyFd_, directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE) < 0)
    return directory + ": " + std::strerror(errno);
  return "";
}

bool QueueWatcher::WaitForChange(int stopFd) {
  pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The stop descriptor is checked before the inotify one, so a stop request wins when both are
    // ready; a hang-up or error on it also counts as a stop.
    if (n < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return false;
    if (fds[0].revents & POLLIN) {
      // Drain the events; the caller rescans the queue anyway.
      alignas(inotify_event) char buffer[4096];
      while (read(inotifyFd_, buffer, sizeof buffer) > 0) {
      }
      return true;
    }
  }
}

bool WaitUnlessStopped(int stopFd, std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    // A deadline on the steady clock lets a wait cut short by EINTR go on with only the time that
    // is left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd fd = {stopFd, POLLIN, 0};
    // The timeout is capped at 60 s to fit poll's int argument; the loop polls again for the rest.
    const int n = poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (n > 0) return false;
    // A poll error other than EINTR ends the wait as if the time had run out.
    if (n < 0 && errno != EINTR) return true;
  }
}

}  // namespace faxsim
