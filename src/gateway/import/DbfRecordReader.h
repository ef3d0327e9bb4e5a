// Reads whole records of an open dBase file under the shared lock. A table
// read front to back costs a lock and a read per record; so while the file is
// at rest, one locked read fetches a run of records, and a pass going forward
// takes the next ones from it without asking the file again for a short
// while; any other use of the run first checks that the file's status shows
// no change since.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace import {

class DbfRecordReader {
 public:
  // How long the file's change time must lie in the past before a run of
  // records read from it is kept. A change made later is then bound to carry
  // a later change time, even on file systems that keep times in whole
  // seconds (FAT keeps two).
  static constexpr std::chrono::milliseconds kDefaultQuietPeriod{3000};
  static constexpr std::size_t kReadAheadBytes = 64 * 1024;
  // How long after a run was read a pass going forward may take each record
  // of it the first time without a status check: the record is then as the
  // file held it that long ago at most, as if the run had been read record by
  // record at that moment.
  static constexpr std::chrono::milliseconds kDefaultTrustPeriod{100};

  DbfRecordReader() = default;
  DbfRecordReader(const DbfRecordReader&) = delete;
  DbfRecordReader& operator=(const DbfRecordReader&) = delete;

  // Reads from `fd` (not owned; -1 detaches) records of `recordLength`
  // bytes. Forgets what was read before.
  void Attach(int fd, std::size_t recordLength);
  // Off: every Read is one locked positioned read and nothing is kept. A
  // negative quiet or trust period counts as none; with no trust period every
  // record taken from a run is checked against the file's status.
  void SetReadAhead(bool enabled, std::chrono::milliseconds quietPeriod = kDefaultQuietPeriod,
                    std::chrono::milliseconds trustPeriod = kDefaultTrustPeriod);

  // Copies the `recordLength` bytes at `offset` into `out`; false when the
  // file does not hold all of them (or cannot be read), `out` then undefined.
  // Safe to call from several threads.
  bool Read(unsigned long long offset, char* out);

  // Positioned reads of the file since Attach (a run counts once).
  uint64_t FileReads() const;
  // Status checks (fstat) since Attach, those made to read a run included.
  uint64_t StatusChecks() const;

 private:
  struct Run {
    unsigned long long offset = 0;
    std::size_t length = 0;  // bytes of `bytes` that hold file data
    struct stat status{};    // the file's status while the run was read
    bool kept = false;
    unsigned long long unserved = 0;  // the first offset not yet taken from it
    int64_t trustedBefore = 0;        // monotonic coarse clock, nanoseconds
  };

  bool ServeFromRun(unsigned long long offset, char* out);
  bool ReadLocked(unsigned long long offset, char* out);
  bool FileAtRest(struct stat& status);
  bool StatusOf(struct stat& status);

  mutable std::mutex mutex_;
  int fd_ = -1;
  std::size_t recordLength_ = 0;
  bool readAhead_ = true;
  std::chrono::milliseconds quietPeriod_ = kDefaultQuietPeriod;
  std::chrono::milliseconds trustPeriod_ = kDefaultTrustPeriod;
  Run run_;
  std::optional<unsigned long long> nextOffset_;  // right behind the last read
  int64_t notAtRestBefore_ = 0;                   // coarse clock, nanoseconds
  std::vector<char> bytes_;
  uint64_t fileReads_ = 0;
  uint64_t statusChecks_ = 0;
};

}  // namespace import
