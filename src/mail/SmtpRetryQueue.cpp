// A plain list under a mutex; due mails leave it in queue order.
#include "mail/SmtpRetryQueue.h"

#include "mail/CSendSMTP.h"

// Constructed on first use, once, even when several threads call this at the same time.
SmtpRetryQueue& SmtpRetryQueue::Instance() {
  static SmtpRetryQueue queue;
  return queue;
}

void SmtpRetryQueue::Add(std::unique_ptr<CSendSMTP> mail) {
  std::lock_guard<std::mutex> lock(mutex_);
  mails_.push_back(std::move(mail));
}

std::vector<std::unique_ptr<CSendSMTP>> SmtpRetryQueue::TakeDue(std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::unique_ptr<CSendSMTP>> due;
  std::vector<std::unique_ptr<CSendSMTP>> waiting;
  // Splits the queue in one pass; both parts keep their relative order, and the moved-from slots
  // are dropped by the assignment below.
  for (auto& mail : mails_) (mail->scheduleTime <= now ? due : waiting).push_back(std::move(mail));
  mails_ = std::move(waiting);
  return due;
}

// Linear search; the spool loader uses it to avoid queueing a file's mail twice.
bool SmtpRetryQueue::Contains(const std::string& msgId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& mail : mails_)
    if (mail->msgId == msgId) return true;
  return false;
}

std::size_t SmtpRetryQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mails_.size();
}

// Destroys the queued mail objects.
void SmtpRetryQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  mails_.clear();
}
