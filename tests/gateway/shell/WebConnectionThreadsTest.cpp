// The web interface's connection threads: as many connections served at
// once as there are, up to the bound; the rest wait and are served later;
// idle threads end; shutdown serves what was queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gateway/shell/WebConnectionThreads.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// Jobs that block until released, counting how many run at once.
class BlockingJobs {
 public:
  std::function<void()> Job() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++running_;
      peak_ = std::max(peak_, running_);
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      --running_;
      ++done_;
      changed_.notify_all();
    };
  }
  bool WaitRunning(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return running_ >= count; });
  }
  bool WaitDone(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return done_ >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int Peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0, peak_ = 0, done_ = 0;
  bool released_ = false;
};

TEST(WebConnectionThreads, ServesEveryWaitingConnectionAtOnceUpToTheBound) {
  struct Case {
    const char* name;
    std::size_t maxThreads;
    int jobs;
    int concurrent;
  } cases[] = {
      {"far more than a fixed pool's eight", 512, 100, 100},
      {"bounded: the rest wait their turn", 3, 10, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockingJobs jobs;
    WebConnectionThreads threads(c.maxThreads, 1, 30s);
    for (int i = 0; i < c.jobs; ++i) threads.enqueue(jobs.Job());
    ASSERT_TRUE(jobs.WaitRunning(c.concurrent));
    jobs.Release();
    ASSERT_TRUE(jobs.WaitDone(c.jobs));
    EXPECT_EQ(c.concurrent, jobs.Peak());
    EXPECT_LE(threads.Threads(), c.maxThreads);
  }
}

TEST(WebConnectionThreads, IdleThreadsEndDownToTheKeptOnes) {
  BlockingJobs jobs;
  WebConnectionThreads threads(64, 2, 20ms);
  for (int i = 0; i < 10; ++i) threads.enqueue(jobs.Job());
  ASSERT_TRUE(jobs.WaitRunning(10));
  EXPECT_EQ(10u, threads.Threads());
  jobs.Release();
  ASSERT_TRUE(jobs.WaitDone(10));
  // The threads end on their own idle timers.
  EXPECT_TRUE(threads.WaitForThreads(2, 20s));
  EXPECT_EQ(2u, threads.Threads());
  // The ended threads are joined, and new work still finds a thread.
  BlockingJobs more;
  threads.enqueue(more.Job());
  more.Release();
  EXPECT_TRUE(more.WaitDone(1));
}

TEST(WebConnectionThreads, ShutdownServesWhatWasQueued) {
  std::atomic<int> served{0};
  {
    BlockingJobs blocker;
    WebConnectionThreads threads(1, 1, 30s);
    threads.enqueue(blocker.Job());
    ASSERT_TRUE(blocker.WaitRunning(1));
    for (int i = 0; i < 5; ++i) threads.enqueue([&] { ++served; });
    std::thread release([&] { blocker.Release(); });
    threads.shutdown();
    release.join();
    EXPECT_EQ(5, served.load());
    threads.shutdown();  // a second call, as the destructor makes, is harmless
  }
  EXPECT_EQ(5, served.load());
}

}  // namespace
}  // namespace shell
