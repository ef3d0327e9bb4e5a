// See LargeValue.h. O_TMPFILE gives a file without a name, so nothing is
// left behind even when the process is killed; where the file system does
// not offer it, a named file is unlinked at once.
#include "platform/mapi/LargeValue.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mapi {
namespace {

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Tries an O_TMPFILE open of the directory first; where that fails, mkostemp creates a uniquely
// named file whose name is unlinked straight away. Returns -1 when both fail.
int OpenUnnamed() {
  std::string dir = TemporaryDirectory();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = dir + "/pellvalueXXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

// Closing the last descriptor frees the space of the unnamed file.
LargeValue::~LargeValue() { ::close(fd_); }

std::shared_ptr<LargeValue> LargeValue::Create() {
  int fd = OpenUnnamed();
  if (fd < 0) return nullptr;
  // Built with new because the constructor is private, which make_shared cannot reach.
  return std::shared_ptr<LargeValue>(new LargeValue(fd));
}

std::shared_ptr<LargeValue> LargeValue::FromBytes(std::string_view bytes) {
  auto value = Create();
  // Null both when no file can be made and when the bytes cannot be written; empty bytes give a
  // value of size 0.
  if (value && !value->WriteAt(0, bytes.data(), bytes.size())) return nullptr;
  return value;
}

std::shared_ptr<LargeValue> LargeValue::Copy() const {
  auto copy = Create();
  if (!copy) return nullptr;
  char buffer[65536];
  // Copies in chunks of at most 64 KiB: a 150000-byte value goes as 65536, 65536 and 18928 bytes.
  // Any failed read or write returns null.
  for (uint64_t at = 0; at < size_;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, size_ - at));
    if (!ReadAt(at, buffer, n) || !copy->WriteAt(at, buffer, n)) return nullptr;
    at += n;
  }
  return copy;
}

// pwrite may write fewer bytes than asked, so it loops; EINTR retries, and a zero or negative
// result fails. size_ only grows to the end of the write: 5 bytes at offset 10 on a 100-byte value
// leave it at 100.
bool LargeValue::WriteAt(uint64_t offset, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  uint64_t at = offset;
  for (size_t left = length; left > 0;) {
    ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
  if (at > size_) size_ = at;
  return true;
}

bool LargeValue::Resize(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  size_ = size;
  return true;
}

bool LargeValue::ReadAt(uint64_t offset, void* data, size_t length) const {
  // Subtracting instead of adding offset and length avoids overflow; size 100, offset 90, length
  // 20 fails here.
  if (offset > size_ || size_ - offset < length) return false;
  char* p = static_cast<char*>(data);
  uint64_t at = offset;
  for (size_t left = length; left > 0;) {
    ssize_t n = ::pread(fd_, p, left, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool LargeValue::ReadAll(std::string& out) const {
  std::string bytes(static_cast<size_t>(size_), '\0');
  // Fills a fresh string and swaps, so out is untouched when the read fails.
  if (!ReadAt(0, bytes.data(), bytes.size())) return false;
  out.swap(bytes);
  return true;
}

}  // namespace mapi
