// GroupSync under many threads: a caller returns success only after a sync
// that began after its change, callers share syncs, and a failed sync fails
// every caller it was meant to cover.
#include "platform/sys/GroupSync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace {

// Stands in for a directory: each thread's last change, and how far each
// thread's changes were made durable by a sync that succeeded.
class FakeDisk {
 public:
  // `failing(n)`: whether the n-th sync (from 1) fails.
  FakeDisk(int threads, std::function<bool(int)> failing)
      : changed_(threads, 0), durable_(threads, 0), failing_(std::move(failing)) {}

  void Change(int thread, int change) {
    std::lock_guard lock(mutex_);
    changed_[thread] = change;
  }
  bool Durable(int thread, int change) {
    std::lock_guard lock(mutex_);
    return durable_[thread] >= change;
  }
  int Syncs() {
    std::lock_guard lock(mutex_);
    return syncs_;
  }

  // What a sync covers is fixed when it begins; it takes a while, so other
  // changes arrive while it runs.
  std::error_code Sync() {
    std::vector<int> covered;
    int number = 0;
    {
      std::lock_guard lock(mutex_);
      covered = changed_;
      number = ++syncs_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (failing_(number)) return std::make_error_code(std::errc::io_error);
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < covered.size(); ++i) durable_[i] = std::max(durable_[i], covered[i]);
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<int> changed_;
  std::vector<int> durable_;
  int syncs_ = 0;
  std::function<bool(int)> failing_;
};

enum class Succeeding { kAll, kSome, kNone };

struct Case {
  const char* name;
  std::function<bool(int)> failing;
  Succeeding expected;
};

TEST(GroupSyncTest, SuccessOnlyAfterASyncBegunAfterTheChange) {
  constexpr int kThreads = 24;
  constexpr int kChanges = 20;
  const Case cases[] = {
      {"every sync succeeds", [](int) { return false; }, Succeeding::kAll},
      {"every third sync fails", [](int n) { return n % 3 == 0; }, Succeeding::kSome},
      {"every sync fails", [](int) { return true; }, Succeeding::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisk disk(kThreads, c.failing);
    sys::GroupSync group([&disk] { return disk.Sync(); });
    std::latch start(kThreads);
    std::vector<int> succeeded(kThreads, 0);
    std::vector<int> notDurable(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int change = 1; change <= kChanges; ++change) {
          disk.Change(t, change);
          if (group.SyncAfterChange()) continue;
          ++succeeded[t];
          if (!disk.Durable(t, change)) ++notDurable[t];
        }
      });
    }
    // Every thread comes back: no caller is left waiting for a sync.
    for (std::thread& thread : threads) thread.join();

    int total = 0;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(notDurable[t], 0) << "thread " << t << " was told durable too early";
      total += succeeded[t];
    }
    switch (c.expected) {
      case Succeeding::kAll: EXPECT_EQ(total, kThreads * kChanges); break;
      case Succeeding::kSome:
        EXPECT_GT(total, 0);
        EXPECT_LT(total, kThreads * kChanges) << "a failed sync reported as success";
        break;
      case Succeeding::kNone: EXPECT_EQ(total, 0) << "a failed sync reported as success"; break;
    }
    // Shared: far fewer syncs than changes.
    EXPECT_LT(disk.Syncs(), kThreads * kChanges / 2);
  }
}

TEST(GroupSyncTest, DirectoryGroupsSyncTheirOwnDirectory) {
  testing_support::TempDir dir;
  sys::DirectorySyncGroups groups;
  EXPECT_EQ(&groups.For(dir.Path()), &groups.For(dir.Path()));
  EXPECT_FALSE(groups.For(dir.Path()).SyncAfterChange());
  const std::string missing = dir.Path() + "/missing";
  EXPECT_NE(&groups.For(missing), &groups.For(dir.Path()));
  EXPECT_EQ(groups.For(missing).SyncAfterChange(), std::errc::no_such_file_or_directory);
}

}  // namespace
