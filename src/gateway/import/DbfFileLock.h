// Advisory whole-file lock shared by the dBase reader and writer: the writer
// holds it exclusively while it changes the file, the reader shares it for the
// length of one read, so an in-place change is never seen half done.
#pragma once

namespace import {

class DbfFileLock {
 public:
  enum class Mode { kShared, kExclusive };
  // Blocks until the lock is granted; a descriptor that cannot be locked
  // (for example on a file system without flock) leaves it unlocked.
  DbfFileLock(int fd, Mode mode);
  ~DbfFileLock();
  DbfFileLock(const DbfFileLock&) = delete;
  DbfFileLock& operator=(const DbfFileLock&) = delete;

  bool Locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// Reads up to `size` bytes at `offset`, retrying short reads; returns the
// number read (less at end of file), or -1 on an error.
long ReadFullyAt(int fd, void* buffer, unsigned long size, unsigned long long offset);

}  // namespace import
