// See AtomicFile.h.
#include "platform/sys/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace sys {
namespace {

// Wraps the errno left by the failing call; read it before any other call can overwrite errno.
std::error_code LastError() { return {errno, std::generic_category()}; }

// write may take fewer bytes than asked, so the loop advances past each partial write until all of
// data is out; EINTR retries, and the first other error is returned with the rest unwritten.
std::error_code WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// The directory whose entry a rename changes: "a/b/c" gives "a/b", "/c" gives "/", and a bare "c"
// gives ".".
std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

enum class Sync { kNone, kFile, kFileAndDirectory };

// Order is write, fchmod, optional fsync, close, rename; the first failure skips every later step,
// removes the temporary file and leaves the target as it was. mkostemp replaces the six X's with a
// unique suffix, so the temporary file sits in the target's directory and the rename stays within
// one file system.
std::error_code WriteAndRename(const std::string& path, const std::function<std::error_code(int)>& write, int mode,
                               Sync sync) {
  std::string temp = path + ".tmpXXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return LastError();
  std::error_code ec = write(fd);
  // mkostemp creates the file 0600; the mode is set before the rename so the target never appears
  // with the wrong permissions.
  if (!ec && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) ec = LastError();
  if (!ec && sync != Sync::kNone && ::fsync(fd) != 0) ec = LastError();
  // A close error counts only when nothing failed before, so the first error is the one returned.
  if (::close(fd) != 0 && !ec) ec = LastError();
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = LastError();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  // The new contents are in place, but without the directory sync the rename
  // may not survive a crash: callers must not take that as durable.
  if (sync == Sync::kFileAndDirectory) return SyncDirectory(DirectoryOf(path));
  return {};
}

}  // namespace

// The close result is ignored: only the fsync outcome decides the returned code.
std::error_code SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = LastError();
  ::close(fd);
  return ec;
}

std::error_code WriteFileAtomically(const std::string& path, const std::string& data, int mode) {
  return WriteAndRename(path, [&data](int fd) { return WriteAll(fd, data); }, mode, Sync::kFileAndDirectory);
}

std::error_code WriteWorkingFile(const std::string& path, const std::string& data, int mode) {
  return WriteAndRename(path, [&data](int fd) { return WriteAll(fd, data); }, mode, Sync::kNone);
}

std::error_code WriteFileBeforeDirectorySync(const std::string& path, const std::string& data, int mode) {
  return WriteAndRename(path, [&data](int fd) { return WriteAll(fd, data); }, mode, Sync::kFile);
}

std::error_code WriteWorkingFileFrom(const std::string& path, const std::function<bool(const ChunkSink&)>& fill,
                                     int mode) {
  auto write = [&fill](int fd) {
    std::error_code ec;
    // After the first write error the sink skips every later chunk and returns false, so fill can
    // stop early.
    bool filled = fill([fd, &ec](std::string_view chunk) {
      if (!ec) ec = WriteAll(fd, chunk);
      return !ec;
    });
    // fill failing with no write error has no errno to report, so it becomes EIO.
    if (!ec && !filled) ec = std::make_error_code(std::errc::io_error);
    return ec;
  };
  return WriteAndRename(path, write, mode, Sync::kNone);
}

std::error_code ReadWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  std::string data;
  // Sized up front: growing by doubling would copy a large file several times.
  struct stat info {};
  // Only a regular file's st_size is its length; if fstat fails or the file is a pipe or device,
  // the string grows as read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) data.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code ec = LastError();
      ::close(fd);
      return ec;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // out is replaced only on success; after a read error it keeps its old contents.
  out.swap(data);
  return {};
}

}  // namespace sys
