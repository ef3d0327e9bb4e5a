// The ticket that travels beside every job of the built-in queue.
//
// Job layout inside <PrintersDirectory()>/<printer>/jobs/ (N = job id, ten
// decimal digits with leading zeros, rising in submission order):
//   N.document  the document exactly as submitted (format in the ticket)
//   N.ticket    this ticket; a job exists once its ticket exists (the
//               document is written first, both atomically)
//   N.claimed   the ticket after a consumer claimed the job (rename)
//
// Ticket text, UTF-8 or raw bytes, one "key=value" per line after the magic
// first line "pellgate-print-ticket 1"; in values "\\" stands for a
// backslash, "\n" for a line feed and "\r" for a carriage return:
//   job-id=42
//   document-name=Microsoft Word - report.doc   (the job title)
//   original-file=report.doc                    (file name part only)
//   user=alice                                  (submitting user)
//   submitted=2026-12-12T13:05:00Z              (UTC)
//   format=application/pdf                      (MIME type of the document)
//   size=12345                                  (bytes of N.document)
//   arrival-value=0401234                       (what the printer's arrival
//                                                key held for the job; absent
//                                                when the printer has none or
//                                                the key held nothing)
// Unknown keys are ignored by readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace print {

struct JobTicket {
  uint64_t jobId = 0;
  std::string documentName;
  std::string originalFileName;
  std::string user;
  std::string submitted;   // ISO 8601 UTC, "YYYY-MM-DDThh:mm:ssZ"
  std::string format;      // MIME type
  uint64_t size = 0;
  std::optional<std::string> arrivalValue;
};

std::string FormatJobTicket(const JobTicket& ticket);
// nullopt when the magic line is missing or job-id is absent or not a number.
std::optional<JobTicket> ParseJobTicket(const std::string& text);

// "0000000042" for 42: the file name stem of a job.
std::string JobFileStem(uint64_t jobId);

}  // namespace print
