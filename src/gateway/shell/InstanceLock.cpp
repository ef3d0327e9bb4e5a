// See InstanceLock.h.
#include "gateway/shell/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/sys/SysPaths.h"

namespace shell {
namespace {

std::string HolderOf(int fd) {
  char buffer[32] = {};
  ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
  std::string text(buffer, n > 0 ? std::size_t(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "unknown" : text;
}

}  // namespace

InstanceLock::~InstanceLock() {
  // The file stays: removing it would let a starting gateway lock an inode
  // that the next one no longer sees. Closing releases the lock.
  if (fd_ >= 0) close(fd_);
}

std::string InstanceLock::Acquire(const std::string& path) {
  std::string directory = path.substr(0, path.rfind('/'));
  if (!directory.empty() && !sys::EnsureDirectory(directory))
    return "cannot create the runtime directory " + directory + ": " + std::strerror(errno);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot open the lock file " + path + ": " + std::strerror(errno);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int saved = errno;
    std::string holder = HolderOf(fd);
    close(fd);
    if (saved == EWOULDBLOCK)
      return "another gateway runs already (process " + holder + ", lock " + path + ")";
    return "cannot lock " + path + ": " + std::strerror(saved);
  }
  std::string pid = std::to_string(getpid()) + "\n";
  // Not an atomic replace: the lock lives on this inode, and only the holder writes it.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
    int saved = errno;
    close(fd);
    return "cannot write the lock file " + path + ": " + std::strerror(saved);
  }
  fd_ = fd;
  return "";
}

std::string InstanceLockPath() {
  return sys::JoinPath(sys::JoinPath(sys::RuntimeDir(), "pellgate"), "pellgate.lock");
}

}  // namespace shell
