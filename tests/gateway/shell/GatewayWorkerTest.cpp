// The worker thread: what one pass does and in which order, the forced import
// on the same thread, and stopping — including an engine that never returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/shell/GatewayWorker.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// Records what the worker called, from which thread, and whether two calls
// ever overlapped.
class Journal {
 public:
  void Enter(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (inside_) overlapped_ = true;
    inside_ = true;
    calls_.push_back(what);
    threads_.push_back(std::this_thread::get_id());
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    inside_ = false;
    changed_.notify_all();
  }
  // Waits until `done` holds for the calls so far; false after the deadline.
  template <typename Done>
  bool WaitFor(Done done, std::chrono::seconds deadline = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return done(calls_); });
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  bool Overlapped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlapped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
  bool inside_ = false;
  bool overlapped_ = false;
};

class RecordingDispatch : public DispatchEngine {
 public:
  explicit RecordingDispatch(Journal& journal) : journal_(journal) {}
  void Prepare() override {}
  void Tick() override {
    journal_.Enter("dispatch");
    journal_.Leave();
  }

 private:
  Journal& journal_;
};

class RecordingImport : public ImportEngine {
 public:
  explicit RecordingImport(Journal& journal) : journal_(journal) {}
  void Tick() override {
    journal_.Enter("import");
    std::this_thread::yield();
    journal_.Leave();
  }
  void ImportNow() override {
    journal_.Enter("import now");
    journal_.Leave();
  }

 private:
  Journal& journal_;
};

GatewayWorker::Timing Fast() {
  GatewayWorker::Timing timing;
  timing.pass = 5ms;
  timing.stopTest = 50ms;
  timing.stopTests = 10;
  return timing;
}

std::size_t Count(const std::vector<std::string>& calls, const std::string& what) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), what));
}

class RecordingOutgoingMail : public PeriodicEngine {
 public:
  explicit RecordingOutgoingMail(Journal& journal) : journal_(journal) {}
  void Tick() override {
    journal_.Enter("outgoing mail");
    journal_.Leave();
  }

 private:
  Journal& journal_;
};

TEST(GatewayWorkerTest, APassTicksDispatchImportOutgoingMailThenRefreshesTheCounter) {
  Journal journal;
  WorkerTasks tasks;
  tasks.dispatch = std::make_shared<RecordingDispatch>(journal);
  tasks.import = std::make_shared<RecordingImport>(journal);
  tasks.outgoingMail = std::make_shared<RecordingOutgoingMail>(journal);
  tasks.afterPass = [&] {
    journal.Enter("counter");
    journal.Leave();
  };
  GatewayWorker worker(tasks, Fast());
  ASSERT_TRUE(journal.WaitFor([](const auto& calls) { return calls.size() >= 12; }));
  EXPECT_TRUE(worker.Stop());
  EXPECT_FALSE(worker.Running());

  std::vector<std::string> calls = journal.Calls();
  const std::vector<std::string> pass = {"dispatch", "import", "outgoing mail", "counter"};
  for (std::size_t i = 0; i + pass.size() <= calls.size(); i += pass.size()) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pass, std::vector<std::string>(calls.begin() + i, calls.begin() + i + pass.size()));
  }
  std::vector<std::thread::id> threads = journal.Threads();
  EXPECT_NE(std::this_thread::get_id(), threads.front());
  for (std::thread::id id : threads) EXPECT_EQ(threads.front(), id);  // one worker thread
}

TEST(GatewayWorkerTest, ForcedImportRunsOnTheWorkerNeverBesideATick) {
  Journal journal;
  WorkerTasks tasks;
  tasks.import = std::make_shared<RecordingImport>(journal);
  GatewayWorker worker(tasks, Fast());
  for (int i = 0; i < 20; ++i) worker.RequestImportNow();
  ASSERT_TRUE(journal.WaitFor([](const auto& calls) { return Count(calls, "import now") >= 1; }));
  worker.RequestImportNow();
  ASSERT_TRUE(journal.WaitFor([](const auto& calls) { return Count(calls, "import now") >= 2; }));
  worker.Stop();

  EXPECT_FALSE(journal.Overlapped());
  std::vector<std::thread::id> threads = journal.Threads();
  for (std::thread::id id : threads) EXPECT_EQ(threads.front(), id);
}

TEST(GatewayWorkerTest, ForcedImportWakesAWorkerThatWaitsForItsNextPass) {
  Journal journal;
  WorkerTasks tasks;
  tasks.import = std::make_shared<RecordingImport>(journal);
  GatewayWorker::Timing slow = Fast();
  slow.pass = 1h;  // no pass in this test: only the request can wake it
  GatewayWorker worker(tasks, slow);
  worker.RequestImportNow();
  EXPECT_TRUE(journal.WaitFor([](const auto& calls) { return Count(calls, "import now") == 1; }));
  EXPECT_TRUE(worker.Stop());
  EXPECT_EQ(std::vector<std::string>{"import now"}, journal.Calls());
}

TEST(GatewayWorkerTest, ReloadRunsOnTheWorkerBetweenPassesAndRunsNoPassItself) {
  Journal journal;
  WorkerTasks tasks;
  tasks.dispatch = std::make_shared<RecordingDispatch>(journal);
  tasks.reload = [&journal] {
    journal.Enter("reload");
    journal.Leave();
  };
  GatewayWorker::Timing slow = Fast();
  slow.pass = 1h;  // only the request wakes it; a pass would show as "dispatch"
  GatewayWorker worker(tasks, slow);
  worker.RequestReload();
  EXPECT_TRUE(journal.WaitFor([](const auto& calls) { return Count(calls, "reload") == 1; }));
  EXPECT_TRUE(worker.Stop());
  EXPECT_EQ(std::vector<std::string>{"reload"}, journal.Calls());
  EXPECT_NE(std::this_thread::get_id(), journal.Threads().front());
}

TEST(GatewayWorkerTest, RunsWithoutEnginesAndStopsWhileWaiting) {
  GatewayWorker::Timing slow = Fast();
  slow.pass = 1h;
  GatewayWorker worker(WorkerTasks{}, slow);
  worker.RequestImportNow();  // no import engine: nothing to do, nothing breaks
  EXPECT_TRUE(worker.Running());
  EXPECT_TRUE(worker.Stop());  // a waiting worker ends at once, not after its hour
  EXPECT_FALSE(worker.Running());
  EXPECT_TRUE(worker.Stop());  // a second Stop is harmless
}

// An engine in a long pass (an SMTP session waiting for its server) that
// gives up once asked to stop.
class StoppableOutgoingMail : public PeriodicEngine {
 public:
  void Tick() override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopRequested_; });
  }
  void RequestStop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    changed_.notify_all();
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool stopRequested_ = false;
};

TEST(GatewayWorkerTest, StopAsksTheEnginesToEndTheirWorkInProgress) {
  auto engine = std::make_shared<StoppableOutgoingMail>();
  WorkerTasks tasks;
  tasks.outgoingMail = engine;
  GatewayWorker::Timing timing = Fast();
  timing.stopTest = 20s;  // one long test: without the request the pass never ends
  timing.stopTests = 1;
  GatewayWorker worker(tasks, timing);
  engine->WaitEntered();
  EXPECT_TRUE(worker.Stop()) << "the pass ended because the engine was asked to stop";
  EXPECT_FALSE(worker.Running());
}

// An engine stuck in a long pass: Stop gives up after its tests and the
// engine, still in use by the abandoned thread, stays alive until it returns.
class StuckDispatch : public DispatchEngine {
 public:
  void Prepare() override {}
  void Tick() override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    returned_ = true;
    changed_.notify_all();
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitReturned(std::chrono::seconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return returned_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  bool returned_ = false;
};

TEST(GatewayWorkerTest, StopGivesUpOnAStuckEngineWithoutFreeingIt) {
  auto stuck = std::make_shared<StuckDispatch>();
  std::weak_ptr<StuckDispatch> watch = stuck;
  GatewayWorker::Timing timing = Fast();
  timing.stopTests = 3;
  {
    WorkerTasks tasks;
    tasks.dispatch = stuck;
    GatewayWorker worker(tasks, timing);
    stuck->WaitEntered();
    EXPECT_FALSE(worker.Stop());
  }  // the worker object is gone, its thread is not
  StuckDispatch* engine = stuck.get();
  stuck.reset();
  EXPECT_FALSE(watch.expired());  // the abandoned thread still holds it
  engine->Release();
  // The thread now finishes its pass, sees the stop flag and drops the engine.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !watch.expired() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace shell
