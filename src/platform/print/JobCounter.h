// Job ids of one printer's queue that never repeat, not even after a crash,
// at two syncs per block of ids rather than per job. Not thread-safe: the
// caller holds the queue's lock.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace print {

// Ids below the mark kept in `sequencePath` may have been used; that file is
// raised durably a block at a time. The last id handed out since the machine
// started is kept unsynced beside it, marked with the boot's id, and counts
// only while the boot id matches: after a crash the count restarts at the mark.
class JobCounter {
 public:
  static constexpr uint64_t kBlock = 64;

  explicit JobCounter(std::string sequencePath);
  // The next id, at least `atLeast`; advances the counter. An error (the mark
  // could not be raised) hands out nothing.
  uint64_t Next(uint64_t atLeast, std::error_code& error);

 private:
  uint64_t StoredNumber(const std::string& path) const;
  uint64_t NextOfThisBoot(const std::string& bootId) const;

  std::string sequencePath_;
  std::string runPath_;
};

}  // namespace print
