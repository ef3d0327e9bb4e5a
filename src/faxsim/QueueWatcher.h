// Waits for new jobs in a printer's job directory without polling: inotify
// on the directory, plus a descriptor that becomes readable when faxsim is
// asked to stop.
#pragma once

#include <chrono>
#include <string>

namespace faxsim {

class QueueWatcher {
 public:
  QueueWatcher() = default;
  ~QueueWatcher();
  QueueWatcher(const QueueWatcher&) = delete;
  QueueWatcher& operator=(const QueueWatcher&) = delete;

  // Starts watching `directory`. Empty on success, else the reason.
  std::string Open(const std::string& directory);
  // Blocks until a file appears or is finished in the directory (true) or
  // `stopFd` becomes readable (false).
  bool WaitForChange(int stopFd);

 private:
  int inotifyFd_ = -1;
};

// Waits `duration` unless `stopFd` becomes readable first; false when stopped.
bool WaitUnlessStopped(int stopFd, std::chrono::milliseconds duration);

}  // namespace faxsim
