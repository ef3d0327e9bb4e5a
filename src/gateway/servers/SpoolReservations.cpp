// See SpoolReservations.h.
#include "gateway/servers/SpoolReservations.h"

#include <unistd.h>

#include "platform/sys/GroupSync.h"
#include "platform/sys/TempNames.h"

namespace {
// Number of files made per refill; one directory sync covers the whole batch.
constexpr int kBatch = 32;
}

// Only names still queued are unlinked; names already handed out by Take belong to their callers
// and stay.
SpoolReservations::~SpoolReservations() {
  for (auto& [directory, names] : ready_)
    for (const std::string& name : names) ::unlink(name.c_str());
}

std::string SpoolReservations::Take(const std::string& directory) {
  std::lock_guard lock(mutex_);
  // operator[] makes an empty queue the first time a directory is asked for, which sends that call
  // into the refill below.
  std::deque<std::string>& names = ready_[directory];
  if (names.empty()) {
    std::deque<std::string> batch;
    for (int i = 0; i < kBatch; ++i) {
      std::string name = sys::CreateUniqueFile(directory, "fax_", ".tmp");
      if (name.empty()) break;
      batch.push_back(std::move(name));
    }
    // When no file could be made, or SyncAfterChange returns true (taken here as a failed sync),
    // the files just made are unlinked and the caller gets an empty name, so every name handed out
    // comes from a batch that was synced.
    if (batch.empty() || syncs_.For(directory).SyncAfterChange()) {
      for (const std::string& name : batch) ::unlink(name.c_str());
      return {};
    }
    names.swap(batch);
  }
  std::string name = std::move(names.front());
  names.pop_front();
  return name;
}

// Unlinks the queued files of `directory` and drops its queue, so the next Take for it makes and
// syncs a fresh batch.
void SpoolReservations::Forget(const std::string& directory) {
  std::lock_guard lock(mutex_);
  auto it = ready_.find(directory);
  if (it == ready_.end()) return;
  for (const std::string& name : it->second) ::unlink(name.c_str());
  ready_.erase(it);
}
