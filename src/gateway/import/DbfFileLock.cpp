// flock-based lock and a positioned read that survives short reads.
#include "gateway/import/DbfFileLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace import {

DbfFileLock::DbfFileLock(int fd, Mode mode) : fd_(fd) {
  const int op = mode == Mode::kShared ? LOCK_SH : LOCK_EX;
  int rc;
  // flock is retried when a signal interrupts the wait, so only a real failure leaves the file
  // unlocked.
  do {
    rc = flock(fd_, op);
  } while (rc != 0 && errno == EINTR);
  // On failure locked_ stays false, and the destructor then does not unlock.
  locked_ = rc == 0;
}

DbfFileLock::~DbfFileLock() {
  if (locked_) flock(fd_, LOCK_UN);
}

// Reads until size bytes, end of file or an error. It returns the count, which is smaller at end
// of file, or -1 on an error even after a partial read.
long ReadFullyAt(int fd, void* buffer, unsigned long size, unsigned long long offset) {
  auto* out = static_cast<char*>(buffer);
  unsigned long done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Zero means end of file; the loop stops with the bytes read so far.
    if (n == 0) break;
    done += static_cast<unsigned long>(n);
  }
  return static_cast<long>(done);
}

}  // namespace import
