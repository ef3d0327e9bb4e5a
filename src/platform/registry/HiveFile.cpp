// See HiveFile.h.
#include "platform/registry/HiveFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/HiveText.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SyncBatch.h"
#include "platform/sys/SysPaths.h"

namespace reg {
namespace {

// Returns everything before the last '/', so "a/b/hkcu.reg" gives "a/b", and a bare file name
// gives ".".
std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Holds an exclusive flock on the hive's lock file for its lifetime.
class HiveLock {
 public:
  // Opening creates the lock file if it is absent. A failure of open or flock is stored in error_
  // and not thrown, so a caller must check Error() before relying on the lock. flock is retried on
  // EINTR, so a signal during a long wait is not reported as a failure.
  explicit HiveLock(const std::string& lockPath) {
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace

HiveFile::HiveFile(std::string path) : path_(std::move(path)) {}

// The identity is recorded even when parsing fails, so an unchanged corrupt file is not parsed
// again on each Refresh and its kCorrupt comes back from loadStatus_. Text equal to the last good
// parse skips parsing. On a parse error, data_ and text_ keep the last good content.
Status HiveFile::LoadText(const std::string& text, const Identity& identity) {
  identity_ = identity;
  loaded_ = true;
  if (loadStatus_ == Status::kOk && text == text_) return Status::kOk;
  HiveData parsed;
  ParseError error;
  if (!ParseHiveText(text, parsed, error)) {
    loadStatus_ = Status::kCorrupt;
    problem_ = path_ + " line " + std::to_string(error.line) + ": " + error.message;
    return loadStatus_;
  }
  data_ = std::move(parsed);
  text_ = text;
  loadStatus_ = Status::kOk;
  problem_.clear();
  return Status::kOk;
}

// A missing file (ENOENT) leaves `now` at its default with exists false and loads as empty text,
// which gives a hive holding only the root. Any other stat error is reported without touching the
// cached state. `force` skips the identity shortcut.
Status HiveFile::Refresh(bool force) {
  struct stat st {};
  Identity now;
  if (::stat(path_.c_str(), &st) == 0) {
    now = {true, st.st_dev, st.st_ino, st.st_size,
           st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
           st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
  } else if (errno != ENOENT) {
    problem_ = path_ + ": " + std::strerror(errno);
    return Status::kIoError;
  }
  if (loaded_ && !force && now == identity_) return loadStatus_;
  if (!now.exists) return LoadText("", now);
  std::string text;
  if (std::error_code ec = sys::ReadWholeFile(path_, text)) {
    // The file can vanish between the stat and the read. That case is treated like a missing file.
    if (ec == std::errc::no_such_file_or_directory) return LoadText("", Identity{});
    problem_ = path_ + ": " + ec.message();
    return Status::kIoError;
  }
  return LoadText(text, now);
}

// mutex_ is held across both the refresh and the callback, so the callback sees a consistent
// data_. The callback must not call back into this HiveFile, because std::mutex does not allow the
// same thread to lock it twice.
Status HiveFile::Read(const std::function<Status(const HiveData&)>& read) {
  std::lock_guard<std::mutex> lock(mutex_);
  Status status = Refresh(false);
  if (status != Status::kOk) return status;
  return read(data_);
}

Status HiveFile::Modify(const std::function<Status(HiveData&, bool& changed)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sys::EnsureDirectory(DirectoryOf(path_))) {
    problem_ = DirectoryOf(path_) + ": cannot create the directory";
    return Status::kIoError;
  }
  HiveLock fileLock(path_ + ".lock");
  if (fileLock.Error() != 0) {
    problem_ = path_ + ".lock: " + std::strerror(fileLock.Error());
    return Status::kIoError;
  }
  // Another process may have written since our last look; the stat check
  // alone could miss a same-size rewrite within one timestamp tick.
  Status status = Refresh(true);
  if (status != Status::kOk) return status;
  // The callback edits a copy, so a failed or unchanged change leaves data_ as it was.
  HiveData next = data_;
  bool changed = false;
  status = change(next, changed);
  if (status != Status::kOk || !changed) return status;
  std::string text = FormatHiveText(next);
  // The hive holds every setting, so its content is always on disk before
  // its name; in a batch the directory sync waits for the batch's commit.
  sys::SyncBatch* batch = sys::SyncBatch::Current();
  std::error_code written =
      batch ? sys::WriteFileBeforeDirectorySync(path_, text) : sys::WriteFileAtomically(path_, text);
  // The directory sync is registered only when the write succeeded.
  if (batch && !written) batch->SyncDirectoryAtCommit(DirectoryOf(path_));
  if (std::error_code ec = written) {
    problem_ = path_ + ": " + ec.message();
    return Status::kIoError;
  }
  data_ = std::move(next);
  text_ = std::move(text);
  // With loaded_ false, the next Refresh ignores the old identity and records the new one. Because
  // text_ already equals the written text, LoadText skips parsing.
  loaded_ = false;
  Refresh(false);  // learns the new file's identity; we still hold the lock
  return Status::kOk;
}

std::string HiveFile::Problem() {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

// Any hive other than current user and local machine maps to the classes-root file.
std::string HivePath(Hive hive) {
  const char* name = hive == Hive::kCurrentUser ? "hkcu.reg" : hive == Hive::kLocalMachine ? "hklm.reg" : "hkcr.reg";
  return sys::JoinPath(sys::JoinPath(sys::ConfigDir(), "pellgate"), name);
}

// Entries are keyed by path and are never erased, so a returned reference stays valid for the rest
// of the process. If HivePath yields a new path, a new HiveFile is made for it.
HiveFile& HiveFor(Hive hive) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<HiveFile>> files;
  std::string path = HivePath(hive);
  std::lock_guard<std::mutex> lock(mutex);
  auto& file = files[path];
  if (!file) file = std::make_unique<HiveFile>(path);
  return *file;
}

}  // namespace reg
