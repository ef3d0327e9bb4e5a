// GatewayWorker: the one thread that does all engine work. A pass every second
// ticks the dispatch engine, then the import engine, then the outgoing-mail
// spool, then refreshes the imported-fax counter; a forced import runs on the
// same thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "gateway/shell/GatewayEngine.h"

namespace shell {

struct WorkerTasks {
  std::shared_ptr<DispatchEngine> dispatch;  // any of the three may be absent
  std::shared_ptr<ImportEngine> import;
  std::shared_ptr<PeriodicEngine> outgoingMail;
  std::function<void()> afterPass;           // refreshes the counter
  std::function<void()> reload;              // reads the settings again
};

class GatewayWorker {
 public:
  struct Timing {
    std::chrono::milliseconds pass{1000};       // wait between two passes
    std::chrono::milliseconds stopTest{1000};   // one test of the stop wait
    int stopTests = 10;                          // tests before giving up
  };

  GatewayWorker(WorkerTasks tasks, Timing timing);
  explicit GatewayWorker(WorkerTasks tasks) : GatewayWorker(std::move(tasks), Timing{}) {}
  // Stops the worker if still running (see Stop).
  ~GatewayWorker();
  GatewayWorker(const GatewayWorker&) = delete;
  GatewayWorker& operator=(const GatewayWorker&) = delete;

  // Asks for a forced import on the worker thread; it runs at once when the
  // worker is waiting, else right after the current pass.
  void RequestImportNow();
  // Asks for `tasks.reload` on the worker thread, between two passes, so no
  // engine sees the settings change in the middle of a mail.
  void RequestReload();

  // Asks every engine to give up its work in progress, sets the stop flag
  // and waits while the worker runs, at most `stopTests`
  // tests of `stopTest`. True when it ended. When it did not (an engine is
  // stuck), the thread is let go: it keeps its engines alive and ends on its
  // own, so nothing it uses is freed under it.
  bool Stop();

  bool Running() const;

 private:
  struct State;
  static void Loop(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread thread_;
  Timing timing_;
};

}  // namespace shell
