// Sends the spooled mails when their time has come: at start-up it loads
// every "*.msg.mime" file of the spool directory into the retry queue, and
// each Tick() delivers the due ones. A mail stays spooled until delivered,
// rescheduled (a new spool file) or answered with a failure mail.
#pragma once

#include <ctime>
#include <functional>
#include <string>

class CSendSMTP;

class SmtpSpoolRunner {
 public:
  // Fills what the spool file does not carry (relay port, HELO name,
  // credentials) from the current settings before each attempt.
  using Prepare = std::function<void(CSendSMTP&)>;

  SmtpSpoolRunner(std::string spoolDirectory, Prepare prepare);

  // Queues every spool file not yet queued. Returns how many were loaded;
  // unreadable files are traced and left where they are.
  int LoadSpoolDirectory();
  // Sends every queued mail whose schedule time is <= now. Returns how many
  // were attempted. Stops early when the stop flag is set.
  int Tick(std::time_t now);

 private:
  std::string spoolDirectory_;
  Prepare prepare_;
};
