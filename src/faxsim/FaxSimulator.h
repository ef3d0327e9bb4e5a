// The fax program's work for one fax: keep the document, record the call in
// the journal, simulate it by the outcome rules, record its end. Also takes
// received faxes. Knows nothing of print queues or the registry: the caller
// hands over the job and how to find a document's number.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "faxsim/FaxDocumentStore.h"
#include "faxsim/FaxJournal.h"
#include "faxsim/OutcomeRules.h"

namespace faxsim {

// One document to send, as the print job announced it.
struct FaxJob {
  std::string documentPath;      // the job's document file
  std::string documentName;      // the job title; the hand-over value's name
  std::string originalFileName;  // the printed file's name, when known
  std::string format;            // MIME type, when known
  // The hand-over number read when the job was printed; without it the
  // hand-over key is read now.
  std::optional<std::string> announcedNumber;
};

struct FaxReport {
  std::string error;          // empty when the journal holds the fax
  uint32_t journalIndex = 0;
  std::string status;         // final STATUS written
  std::string number;
  std::string documentPath;
  std::string detail;         // why a fax was aborted
  bool ok() const { return error.empty(); }
};

class FaxSimulator {
 public:
  // The number announced for a document name ("" when none).
  using NumberLookup = std::function<std::string(const std::string& documentName)>;
  // Waits the given time; false when faxsim is stopping meanwhile.
  using CallWait = std::function<bool(std::chrono::milliseconds)>;
  // Moment of the call start, seconds since 1970 (tests fix it).
  using Clock = std::function<int64_t()>;

  FaxSimulator(FaxJournal& journal, OutcomeRules rules, NumberLookup lookup, CallWait wait, Clock clock);

  // Sends one fax: record STATUS "1", simulate, then finish the record with
  // "2" or "9". A document that cannot be kept still gets a record "9" so the
  // sender hears of it.
  FaxReport Send(const FaxJob& job);
  // Stores a received fax and records it with STATUS "a".
  FaxReport Receive(const std::string& file, const std::string& fromNumber, const std::string& station,
                    const std::string& msn);
  // Records a fax that went out (STATUS "2") without a call: load tests need
  // many finished faxes at once. `comment` becomes KOMMENTAR, the name the
  // gateway finds the sender by.
  FaxReport RecordSent(const std::string& file, const std::string& number, const std::string& comment);
  // Off for a burst of faxes, which syncs once at its end instead of per fax.
  void SetSyncWrites(bool sync) {
    journal_.SetSyncWrites(sync);
    store_.SetSyncWrites(sync);
  }

 private:
  FaxJournal& journal_;
  FaxDocumentStore store_;
  CallSimulator calls_;
  NumberLookup lookup_;
  CallWait wait_;
  Clock clock_;
};

// The file name part of a path or job title (after the last '/' or '\').
std::string FileNamePart(const std::string& path);

// `number` with `add` added to its trailing digits, keeping their width
// ("0406000" + 12 is "0406012"); a number without trailing digits gets `add`
// appended.
std::string CountedNumber(const std::string& number, unsigned long add);

}  // namespace faxsim
