// See WebConnectionThreads.h.
#include "gateway/shell/WebConnectionThreads.h"

namespace shell {

WebConnectionThreads::WebConnectionThreads(std::size_t maxThreads, std::size_t keepThreads,
                                           std::chrono::milliseconds idleTime)
    : maxThreads_(maxThreads), keepThreads_(keepThreads), idleTime_(idleTime) {}

WebConnectionThreads::~WebConnectionThreads() { shutdown(); }

void WebConnectionThreads::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  JoinEnded();
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_.size() >= maxThreads_) {
    wake_.notify_one();
    return;
  }
  // The new thread must know its own place in the list to move itself to
  // ended_; the list entry exists before the thread runs.
  auto place = threads_.emplace(threads_.end());
  *place = std::thread([this, place] { Work(place); });
}

void WebConnectionThreads::Work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woken = wake_.wait_for(lock, idleTime_, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (!woken && threads_.size() > keepThreads_) break;
    if (jobs_.empty()) {
      if (stopping_) break;
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  if (!stopping_) ended_.splice(ended_.end(), threads_, self);
  threadEnded_.notify_all();
}

void WebConnectionThreads::JoinEnded() {
  // An ended thread has left Work() but may not have returned yet; joining
  // it waits for that last step only.
  for (std::thread& thread : ended_) {
    if (thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  ended_.clear();
}

void WebConnectionThreads::shutdown() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    JoinEnded();
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

bool WebConnectionThreads::WaitForThreads(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return threadEnded_.wait_for(lock, timeout, [&] { return threads_.size() <= count; });
}

std::size_t WebConnectionThreads::Threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace shell
