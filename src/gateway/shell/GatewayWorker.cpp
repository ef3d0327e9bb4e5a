// See GatewayWorker.h.
#include "gateway/shell/GatewayWorker.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "trace/TraceLine.h"

namespace shell {

struct GatewayWorker::State {
  std::mutex mutex;
  std::condition_variable wake;     // stop or a forced import
  std::condition_variable ended;    // running cleared
  bool stopRequested = false;
  bool running = true;              // set before the thread starts, so Stop() never misses it
  bool importRequested = false;
  bool reloadRequested = false;
  WorkerTasks tasks;
  std::chrono::milliseconds pass;
};

namespace {

// Engines catch their own errors; this is the last line of defence so one
// bad pass never takes the whole gateway down.
template <typename Step>
void RunGuarded(const char* what, Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    TraceLine("Crash in GatewayWorker::%s: %s", what, e.what());
  } catch (...) {
    TraceLine("Crash in GatewayWorker::%s", what);
  }
}

void RunPass(WorkerTasks& tasks) {
  if (tasks.dispatch) RunGuarded("Dispatch", [&] { tasks.dispatch->Tick(); });
  if (tasks.import) RunGuarded("Import", [&] { tasks.import->Tick(); });
  if (tasks.outgoingMail) RunGuarded("OutgoingMail", [&] { tasks.outgoingMail->Tick(); });
  if (tasks.afterPass) RunGuarded("Counter", [&] { tasks.afterPass(); });
}
}  // namespace

GatewayWorker::GatewayWorker(WorkerTasks tasks, Timing timing)
    : state_(std::make_shared<State>()), timing_(timing) {
  state_->tasks = std::move(tasks);
  state_->pass = timing.pass;
  thread_ = std::thread(Loop, state_);
}

GatewayWorker::~GatewayWorker() {
  if (thread_.joinable()) Stop();
}

void GatewayWorker::RequestImportNow() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->importRequested = true;
  state_->wake.notify_all();
}

void GatewayWorker::RequestReload() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->reloadRequested = true;
  state_->wake.notify_all();
}

bool GatewayWorker::Stop() {
  // The tasks are fixed at construction, so they can be read without the lock;
  // the engines may be in the middle of a pass.
  const WorkerTasks& tasks = state_->tasks;
  for (PeriodicEngine* engine : {static_cast<PeriodicEngine*>(tasks.dispatch.get()),
                                 static_cast<PeriodicEngine*>(tasks.import.get()), tasks.outgoingMail.get()}) {
    if (engine) engine->RequestStop();
  }
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopRequested = true;
  state_->wake.notify_all();
  bool stopped = false;
  for (int test = 0; test < timing_.stopTests && !stopped; ++test) {
    stopped = state_->ended.wait_for(lock, timing_.stopTest, [&] { return !state_->running; });
  }
  lock.unlock();
  if (!thread_.joinable()) return stopped;
  if (stopped) {
    thread_.join();
  } else {
    TraceLine("GatewayWorker did not stop within %d tests; leaving it behind", timing_.stopTests);
    thread_.detach();
  }
  return stopped;
}

bool GatewayWorker::Running() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->running;
}

void GatewayWorker::Loop(std::shared_ptr<State> state) {
  using Clock = std::chrono::steady_clock;
  auto nextPass = Clock::now() + state->pass;
  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->stopRequested) {
    state->wake.wait_until(lock, nextPass, [&] {
      return state->stopRequested || state->importRequested || state->reloadRequested;
    });
    if (state->stopRequested) break;
    bool forced = state->importRequested;
    bool reload = state->reloadRequested;
    state->importRequested = false;
    state->reloadRequested = false;
    lock.unlock();
    if (reload) {
      if (state->tasks.reload) RunGuarded("Reload", [&] { state->tasks.reload(); });
    }
    if (forced) {
      if (state->tasks.import) RunGuarded("ImportNow", [&] { state->tasks.import->ImportNow(); });
    } else if (!reload) {
      RunPass(state->tasks);
      nextPass = Clock::now() + state->pass;  // one second after this pass ended
    }
    lock.lock();
  }
  state->running = false;
  state->ended.notify_all();
}

}  // namespace shell
