// The web interface's connection threads. An open page keeps a thread while
// its long poll waits, so a fixed pool of a few threads is filled by a few
// pages and every other request, the Quit command included, waits behind
// them. This queue starts a thread for a connection whenever none is idle, up
// to a bound far above what pages may hold (WebInterface limits the waiting
// polls), and lets idle threads end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <httplib.h>

namespace shell {

class WebConnectionThreads : public httplib::TaskQueue {
 public:
  // At most `maxThreads` connections are served at once; more wait for a
  // thread. A thread idle for `idleTime` ends, down to `keepThreads`.
  WebConnectionThreads(std::size_t maxThreads, std::size_t keepThreads, std::chrono::milliseconds idleTime);
  ~WebConnectionThreads() override;  // shutdown()

  void enqueue(std::function<void()> job) override;
  // Runs the jobs already queued, then joins every thread.
  void shutdown() override;

  std::size_t Threads() const;
  // Waits until at most `count` threads are left, or `timeout` passed; true when they are.
  bool WaitForThreads(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Work(std::list<std::thread>::iterator self);
  void JoinEnded();  // with mutex_ held

  const std::size_t maxThreads_;
  const std::size_t keepThreads_;
  const std::chrono::milliseconds idleTime_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  mutable std::condition_variable threadEnded_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::list<std::thread> ended_;  // threads that have left Work(), to be joined
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace shell
