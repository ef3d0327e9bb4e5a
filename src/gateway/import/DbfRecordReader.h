// Reads whole records of an open dBase file under the shared lock. A table
// read front to back costs a lock and a read per record; so while the file is
// at rest, one locked read fetches a run of records and the next ones are
// served from it for as long as the file's status shows no change since.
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

  DbfRecordReader() = default;
  DbfRecordReader(const DbfRecordReader&) = delete;
  DbfRecordReader& operator=(const DbfRecordReader&) = delete;

  // Reads from `fd` (not owned; -1 detaches) records of `recordLength`
  // bytes. Forgets what was read before.
  void Attach(int fd, std::size_t recordLength);
  // Off: every Read is one locked positioned read and nothing is kept. A
  // negative quiet period counts as none.
  void SetReadAhead(bool enabled, std::chrono::milliseconds quietPeriod = kDefaultQuietPeriod);

  // Copies the `recordLength` bytes at `offset` into `out`; false when the
  // file does not hold all of them (or cannot be read), `out` then undefined.
  // Safe to call from several threads.
  bool Read(unsigned long long offset, char* out);

  // Positioned reads of the file since Attach (a run counts once).
  uint64_t FileReads() const;

 private:
  struct Run {
    unsigned long long offset = 0;
    std::size_t length = 0;  // bytes of `bytes` that hold file data
    struct stat status{};    // the file's status while the run was read
    bool kept = false;
  };

  bool ServeFromRun(unsigned long long offset, char* out);
  bool ReadLocked(unsigned long long offset, char* out);
  bool FileAtRest(struct stat& status);

  mutable std::mutex mutex_;
  int fd_ = -1;
  std::size_t recordLength_ = 0;
  bool readAhead_ = true;
  std::chrono::milliseconds quietPeriod_ = kDefaultQuietPeriod;
  Run run_;
  std::optional<unsigned long long> nextOffset_;  // right behind the last read
  int64_t notAtRestBefore_ = 0;                   // coarse clock, nanoseconds
  std::vector<char> bytes_;
  uint64_t fileReads_ = 0;
};

}  // namespace import
