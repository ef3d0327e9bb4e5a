// Group commit: threads that each need "a sync that began after my change"
// share one sync instead of paying for one each. Used for the directory sync
// that makes renames in a spool directory survive a crash; not a queue, and
// it never runs a sync nobody waits for.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace sys {

class GroupSync {
 public:
  // `sync` makes durable every change made before it was called.
  explicit GroupSync(std::function<std::error_code()> sync);
  GroupSync(const GroupSync&) = delete;
  GroupSync& operator=(const GroupSync&) = delete;

  // Returns once a sync that began after this call has completed, with that
  // sync's result: an error means the caller's change may not be durable.
  // Callers arriving while a sync runs share the next one.
  std::error_code SyncAfterChange();

 private:
  struct Batch {
    bool done = false;
    std::error_code result;
  };

  std::function<std::error_code()> sync_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::shared_ptr<Batch> waiting_;  // not begun yet; joined by newcomers
  bool running_ = false;
};

// One GroupSync per directory, fsyncing that directory.
class DirectorySyncGroups {
 public:
  // The group for `directory`; it lives as long as this object.
  GroupSync& For(const std::string& directory);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<GroupSync>> groups_;
};

}  // namespace sys
