// The process-wide queue of mails waiting for their next attempt, with its
// own lock. Filled when a mail is spooled, emptied by the spool runner.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CSendSMTP;

class SmtpRetryQueue {
 public:
  static SmtpRetryQueue& Instance();

  void Add(std::unique_ptr<CSendSMTP> mail);
  // Removes and returns the mails whose schedule time has come.
  std::vector<std::unique_ptr<CSendSMTP>> TakeDue(std::time_t now);
  bool Contains(const std::string& msgId) const;
  std::size_t Size() const;
  // Drops everything (shut-down; the spool files stay).
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<CSendSMTP>> mails_;
};
