// See GroupSync.h.
#include "platform/sys/GroupSync.h"

#include "platform/sys/AtomicFile.h"

namespace sys {

GroupSync::GroupSync(std::function<std::error_code()> sync) : sync_(std::move(sync)) {}

std::error_code GroupSync::SyncAfterChange() {
  std::unique_lock lock(mutex_);
  // A running sync may have begun before our change, so we never join it.
  if (!waiting_) waiting_ = std::make_shared<Batch>();
  std::shared_ptr<Batch> mine = waiting_;
  while (!mine->done) {
    if (running_ || waiting_ != mine) {
      finished_.wait(lock);
      continue;
    }
    // Lead: everyone in `mine` changed something before this point.
    running_ = true;
    waiting_.reset();
    lock.unlock();
    std::error_code result = sync_();
    lock.lock();
    mine->result = result;
    mine->done = true;
    running_ = false;
    finished_.notify_all();
  }
  return mine->result;
}

GroupSync& DirectorySyncGroups::For(const std::string& directory) {
  std::lock_guard lock(mutex_);
  std::unique_ptr<GroupSync>& group = groups_[directory];
  if (!group) group = std::make_unique<GroupSync>([directory] { return SyncDirectory(directory); });
  return *group;
}

}  // namespace sys
