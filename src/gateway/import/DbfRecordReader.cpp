// Record reads under the shared lock, with read-ahead that is trusted, beyond
// a forward pass right after the run was read, only while fstat shows the
// very size, last-write and change times the file had when the run was read.
#include "gateway/import/DbfRecordReader.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "gateway/import/DbfFileLock.h"

namespace import {
namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && SameTime(a.st_ctim, b.st_ctim) && SameTime(a.st_mtim, b.st_mtim) &&
         a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The coarse clock is the one the kernel stamps file times with, so a change
// made after this reading carries a time at or past it.
int64_t CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now);
}

// For the trust period: a clock that is not set back with the time of day.
int64_t MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return Nanoseconds(now);
}

}  // namespace

void DbfRecordReader::Attach(int fd, std::size_t recordLength) {
  std::lock_guard<std::mutex> guard(mutex_);
  fd_ = fd;
  recordLength_ = recordLength;
  run_ = Run{};
  nextOffset_.reset();
  notAtRestBefore_ = 0;
  fileReads_ = 0;
  statusChecks_ = 0;
  const std::size_t records = recordLength == 0 ? 0 : std::max<std::size_t>(1, kReadAheadBytes / recordLength);
  bytes_.resize(records * recordLength);
}

void DbfRecordReader::SetReadAhead(bool enabled, std::chrono::milliseconds quietPeriod,
                                   std::chrono::milliseconds trustPeriod) {
  std::lock_guard<std::mutex> guard(mutex_);
  readAhead_ = enabled;
  quietPeriod_ = std::max(quietPeriod, std::chrono::milliseconds(0));
  trustPeriod_ = std::max(trustPeriod, std::chrono::milliseconds(0));
  run_ = Run{};
  notAtRestBefore_ = 0;
}

uint64_t DbfRecordReader::FileReads() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return fileReads_;
}

uint64_t DbfRecordReader::StatusChecks() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return statusChecks_;
}

bool DbfRecordReader::StatusOf(struct stat& status) {
  ++statusChecks_;
  return fstat(fd_, &status) == 0;
}

bool DbfRecordReader::Read(unsigned long long offset, char* out) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (fd_ < 0 || recordLength_ == 0) return false;
  if (ServeFromRun(offset, out)) return true;
  DbfFileLock lock(fd_, DbfFileLock::Mode::kShared);
  return ReadLocked(offset, out);
}

bool DbfRecordReader::ServeFromRun(unsigned long long offset, char* out) {
  if (!run_.kept || offset < run_.offset || offset - run_.offset + recordLength_ > run_.length) return false;
  // The next record of a forward pass, shortly after the run was read, is
  // what a read of its own would have given then. A record read again, or
  // out of order, is to show any change made since.
  const bool nextOfFreshRun = offset == run_.unserved && MonotonicNow() < run_.trustedBefore;
  struct stat now{};
  if (!nextOfFreshRun && (!StatusOf(now) || !SameStatus(now, run_.status))) {
    run_.kept = false;
    return false;
  }
  std::memcpy(out, bytes_.data() + (offset - run_.offset), recordLength_);
  if (offset >= run_.unserved) run_.unserved = offset + recordLength_;
  return true;
}

// Runs only when the file's last change lies a quiet period back: a change
// after the run is read then carries a later change time, and fstat sees it.
// A file that is being written is read record by record, exactly as without
// read-ahead (and without asking for its status before the quiet period can
// have passed).
bool DbfRecordReader::FileAtRest(struct stat& status) {
  const int64_t now = CoarseNow();
  if (now < notAtRestBefore_ || !StatusOf(status)) return false;
  const int64_t restsFrom = Nanoseconds(status.st_ctim) + quietPeriod_.count() * int64_t{1'000'000};
  if (restsFrom < now) return true;
  notAtRestBefore_ = restsFrom;
  return false;
}

bool DbfRecordReader::ReadLocked(unsigned long long offset, char* out) {
  // A run is read only for a pass going forward (the first read, or the one
  // right behind the previous): a jump elsewhere reads the one record.
  const bool forward = !nextOffset_ || *nextOffset_ == offset;
  struct stat status{};
  ++fileReads_;
  if (readAhead_ && forward && FileAtRest(status)) {
    const int64_t trustedBefore = MonotonicNow() + trustPeriod_.count() * int64_t{1'000'000};
    const long got = ReadFullyAt(fd_, bytes_.data(), bytes_.size(), offset);
    const std::size_t whole = got < 0 ? 0 : static_cast<std::size_t>(got) / recordLength_ * recordLength_;
    run_ = Run{offset, whole, status, whole > 0, offset + recordLength_, trustedBefore};
    nextOffset_ = offset + whole;
    if (run_.length == 0) return false;
    std::memcpy(out, bytes_.data(), recordLength_);
    return true;
  }
  run_.kept = false;
  nextOffset_ = offset + recordLength_;
  return ReadFullyAt(fd_, out, recordLength_, offset) == static_cast<long>(recordLength_);
}

}  // namespace import
