// The built-in print queue: printers are directories below a root (normally
// PrintersDirectory()), each with "printer.conf" (see PrinterInfo.h) and a
// "jobs" folder laid out as JobTicket.h describes. Submitters and consumers
// may be different processes; submissions are serialised by a lock file so
// job ids rise in the order jobs become visible.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/print/JobTicket.h"
#include "platform/print/PrintResult.h"
#include "platform/print/PrinterInfo.h"

namespace print {

// A job taken by a consumer: it stays on disk until CompleteJob or ReleaseJob.
struct ClaimedJob {
  std::string printer;
  JobTicket ticket;
  std::string documentPath;   // the document as submitted
  std::string claimPath;      // the renamed ticket
};

class BuiltinQueue {
 public:
  explicit BuiltinQueue(std::string root);

  const std::string& Root() const { return root_; }
  std::vector<std::string> PrinterNames() const;  // sorted

  // Creates the printer (or rewrites the settings of an existing one).
  PrintResult AddPrinter(const PrinterInfo& info);
  // The printer's facts; nullopt when there is no such printer.
  std::optional<PrinterInfo> OpenPrinter(const std::string& name) const;

  // The current user's default printer; empty when none is set or the one
  // set has been removed.
  std::string DefaultPrinter() const;
  PrintResult SetDefaultPrinter(const std::string& name);

  // Queues `document` under the job title `documentName`. `originalFileName`
  // is reduced to its file name part. Fails when the printer does not exist
  // or the files cannot be written; then nothing of the job is left behind.
  PrintResult Submit(const std::string& printer, const std::string& document,
                     const std::string& documentName, const std::string& originalFileName,
                     const std::string& format);

  // Jobs waiting on a printer, oldest first.
  std::vector<JobTicket> PendingJobs(const std::string& printer) const;

  // Takes the oldest waiting job. The claim is an atomic rename of its ticket,
  // so of several consumers exactly one gets each job. nullopt when none waits.
  std::optional<ClaimedJob> ClaimNextJob(const std::string& printer);
  // Removes a claimed job's files (the consumer has stored the document).
  bool CompleteJob(const ClaimedJob& job);
  // Puts a claimed job back at its place in the queue.
  bool ReleaseJob(const ClaimedJob& job);

 private:
  std::string PrinterDir(const std::string& name) const;
  std::string JobsDir(const std::string& name) const;
  std::vector<uint64_t> WaitingJobIds(const std::string& printer) const;

  std::string root_;
};

// The submitting user's login name ($USER when the password database has none).
std::string CurrentUserName();
// Now as "YYYY-MM-DDThh:mm:ssZ".
std::string UtcTimestampNow();

}  // namespace print
