// One gateway per installation: an exclusive lock on "pellgate.lock" in the
// runtime directory, held for the whole run. The file names the holder's
// process id so a second start can say who holds it.
#pragma once

#include <string>

namespace shell {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock at `path`. Empty on success; otherwise one line for the
  // user: who holds it, or why the file cannot be used.
  std::string Acquire(const std::string& path);

  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// $XDG_RUNTIME_DIR/pellgate/pellgate.lock.
std::string InstanceLockPath();

}  // namespace shell
