// See AuthPenalty.h.
#include "gateway/servers/AuthPenalty.h"

#include "mail/StopFlag.h"

namespace {
constexpr auto kForgetAfter = std::chrono::hours(1);
// Beyond this many addresses the oldest are dropped: a spray of sources
// must not grow memory without bound.
constexpr std::size_t kMaxAddresses = 10000;
}  // namespace

AuthPenalty::AuthPenalty(Duration initial, Duration ceiling) : initial_(initial), ceiling_(ceiling) {}

// Doubles the initial wait once per failure after the first and stops doubling at the ceiling, so
// a large count cannot overflow; with the defaults of 2 s and 15 s, failures 1, 2, 3 and 4 give 2,
// 4, 8 and then 16 s, capped to 15 s.
AuthPenalty::Duration AuthPenalty::DelayFor(const std::string& address) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(address);
  if (it == records_.end() || it->second.failures == 0) return Duration(0);
  if (std::chrono::steady_clock::now() - it->second.last > kForgetAfter) return Duration(0);
  Duration delay = initial_;
  for (int i = 1; i < it->second.failures && delay < ceiling_; ++i) delay *= 2;
  return std::min(delay, ceiling_);
}

void AuthPenalty::BeforeAttempt(const std::string& address) {
  // DelayFor takes the mutex itself, so it runs before the lock below, since std::mutex is not
  // recursive.
  Duration delay = DelayFor(address);
  if (delay.count() == 0) return;
  // Looks at the process-wide stop flag now and then, so a shut-down does
  // not wait for a guesser's penalty.
  auto until = std::chrono::steady_clock::now() + delay;
  std::unique_lock lock(mutex_);
  while (!stopped_ && !mail::StopRequested()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    // Waits in slices of at most 100 ms because the process-wide stop flag sends no notification
    // and must be polled.
    wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100)));
  }
}

void AuthPenalty::Failed(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (records_.size() >= kMaxAddresses) Forget(now);
  Record& record = records_[address];
  // A failure streak older than kForgetAfter starts over at one.
  if (now - record.last > kForgetAfter) record.failures = 0;
  ++record.failures;
  record.last = now;
}

void AuthPenalty::Succeeded(const std::string& address) {
  std::lock_guard lock(mutex_);
  records_.erase(address);
}

void AuthPenalty::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so a waiter that checks stopped_ cannot miss the notify that follows.
    stopped_ = true;
  }
  wake_.notify_all();
}

void AuthPenalty::Forget(std::chrono::steady_clock::time_point now) {
  std::erase_if(records_, [&](const auto& entry) { return now - entry.second.last > kForgetAfter; });
  // Expired records go first; then the oldest are removed one linear scan at a time until there is
  // room for Failed's insert.
  while (records_.size() >= kMaxAddresses) {
    auto oldest = records_.begin();
    for (auto it = records_.begin(); it != records_.end(); ++it)
      if (it->second.last < oldest->second.last) oldest = it;
    records_.erase(oldest);
  }
}
