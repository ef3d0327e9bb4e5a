// Slows down password guessing per client address, as Dovecot's auth
// penalty does: after a failed logon every further attempt from the same
// address waits first, twice as long per failure up to a ceiling. A success
// clears the address; so does an hour without failures. Shared by the SMTP
// AUTH and POP3 PASS of all connections; any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class AuthPenalty {
 public:
  using Duration = std::chrono::milliseconds;

  AuthPenalty(Duration initial = std::chrono::seconds(2), Duration ceiling = std::chrono::seconds(15));

  // The wait owed by `address` before its next attempt is checked.
  Duration DelayFor(const std::string& address) const;
  // Waits out DelayFor(address); Stop() or the process-wide stop flag
  // (mail::RequestStop, set at shut-down) ends the wait early.
  void BeforeAttempt(const std::string& address);
  void Failed(const std::string& address);
  void Succeeded(const std::string& address);
  // Wakes every waiting attempt (shut-down).
  void Stop();

  // Failed logons a connection may make before it is closed.
  static constexpr int kFailuresPerConnection = 3;

 private:
  struct Record {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  void Forget(std::chrono::steady_clock::time_point now);

  Duration initial_;
  Duration ceiling_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::map<std::string, Record> records_;
};
