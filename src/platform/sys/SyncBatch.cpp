// See SyncBatch.h; the record's text is SyncBatchRecord's.
#include "platform/sys/SyncBatch.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys/AtomicFile.h"
#include "platform/sys/SyncBatchRecord.h"

namespace sys {
namespace {

thread_local SyncBatch* t_current = nullptr;

std::error_code LastError() { return {errno, std::generic_category()}; }

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& path, unsigned long long inode, unsigned long long size,
              unsigned long long modifiedNs) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  unsigned long long mtime = static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1'000'000'000ULL +
                             static_cast<unsigned long long>(st.st_mtim.tv_nsec);
  return st.st_ino == inode && static_cast<unsigned long long>(st.st_size) == size && mtime == modifiedNs;
}

}  // namespace

SyncBatch::SyncBatch(std::string redoPath) : redoPath_(std::move(redoPath)), previous_(t_current) {
  t_current = this;
}

SyncBatch::~SyncBatch() {
  RunSaves();
  Discard();
  t_current = previous_;
}

SyncBatch* SyncBatch::Current() { return t_current; }

std::error_code SyncBatch::StageFile(const std::string& path, const std::string& data, int mode) {
  std::string temp = path + ".tmpXXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return LastError();
  std::error_code ec;
  for (std::size_t done = 0; done < data.size() && !ec;) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno != EINTR) ec = LastError();
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (!ec && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) ec = LastError();
  // Closed now and opened again to be synced: a batch of large mails would
  // otherwise hold hundreds of descriptors.
  if (::close(fd) != 0 && !ec) ec = LastError();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  open_.push_back({std::move(temp), path});
  return {};
}

std::error_code SyncBatch::StageFiles(const std::vector<FileContent>& files, int mode) {
  const std::size_t before = open_.size();
  for (const FileContent& file : files) {
    if (std::error_code ec = StageFile(file.path, file.data, mode)) {
      for (std::size_t i = before; i < open_.size(); ++i) ::unlink(open_[i].temp.c_str());
      open_.resize(before);
      return ec;
    }
  }
  return {};
}

void SyncBatch::SyncDirectoryAtCommit(const std::string& directory) { directories_.insert(directory); }

void SyncBatch::SaveAtCommit(const void* key, std::function<void()> save) {
  for (auto& [k, s] : saves_) {
    if (k == key) return;
  }
  saves_.emplace_back(key, std::move(save));
}

void SyncBatch::EndUnit(const std::string& removeAfter) {
  Unit unit;
  unit.files = std::move(open_);
  open_.clear();
  const bool damaged = openUnitDamaged_;
  openUnitDamaged_ = false;
  struct stat st {};
  if (!damaged && !removeAfter.empty() && ::lstat(removeAfter.c_str(), &st) == 0) {
    unit.remove = SyncBatchRecord::Removal{
        removeAfter, static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
        static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1'000'000'000ULL +
            static_cast<unsigned long long>(st.st_mtim.tv_nsec)};
  }
  // A mail kept for later has nothing to commit.
  if (!unit.files.empty() || unit.remove) units_.push_back(std::move(unit));
}

std::size_t SyncBatch::StagedFiles() const {
  std::size_t count = open_.size();
  for (const Unit& unit : units_) count += unit.files.size();
  return count;
}

void SyncBatch::RunSaves() {
  // A save writes for real: it must not be staged into this batch again.
  auto saves = std::move(saves_);
  saves_.clear();
  t_current = previous_;
  for (auto& [key, save] : saves) save();
  t_current = this;
}

void SyncBatch::Discard() {
  for (Unit& unit : units_) open_.insert(open_.end(), unit.files.begin(), unit.files.end());
  units_.clear();
  for (Staged& file : open_) ::unlink(file.temp.c_str());
  open_.clear();
  directories_.clear();
}

std::vector<std::string> SyncBatch::TakeRemoved() {
  std::vector<std::string> removed = std::move(removed_);
  removed_.clear();
  return removed;
}

std::error_code SyncBatch::TakeFirstError() {
  std::error_code error = firstError_;
  firstError_.clear();
  openUnitDamaged_ = false;
  return error;
}

std::error_code SyncBatch::Commit() {
  std::error_code ec = CommitUnits();
  if (ec) {
    if (!firstError_) firstError_ = ec;
    openUnitDamaged_ = true;
  }
  return ec;
}

std::error_code SyncBatch::CommitUnits() {
  if (!open_.empty()) EndUnit({});
  RunSaves();
  if (units_.empty()) {
    std::error_code ec;
    for (const std::string& directory : directories_) {
      if (std::error_code synced = SyncDirectory(directory); synced && !ec) ec = synced;
    }
    directories_.clear();
    return ec;
  }
  // A record not yet finished is never written over.
  std::error_code ec;
  if (Exists(redoPath_)) ec = RedoSyncBatch(redoPath_, &removed_);
  if (ec) {
    Discard();
    return ec;
  }

  // Sync 1, each staged file's data: no name can ever show a torn file.
  // All are sent to the disk at once, then each waited for: the first wait
  // commits the file system's journal for all of them.
  std::set<std::string> stagedIn = directories_;
  for (const Unit& unit : units_) {
    for (const Staged& file : unit.files) {
      int fd = ::open(file.temp.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
      }
      stagedIn.insert(DirectoryOf(file.temp));
    }
  }
  for (const Unit& unit : units_) {
    for (const Staged& file : unit.files) {
      if (ec) break;
      int fd = ::open(file.temp.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fdatasync(fd) != 0) ec = LastError();
      if (fd >= 0) ::close(fd);
    }
  }
  // Sync 2, once per directory: the staged names (and renames made outside,
  // such as a hive's) last, so the record finds its files after a crash.
  for (const std::string& directory : stagedIn) {
    if (!ec) ec = SyncDirectory(directory);
  }

  const std::string record = FormatSyncBatchRecord({units_});
  // Sync 3, the record and its directory: from here on the batch is whole
  // and a crash is finished by the redo, not undone.
  if (!ec) ec = WriteFileAtomically(redoPath_, record);
  if (ec) {
    Discard();
    return ec;
  }
  // From here on the record holds the batch: the staged files are its.
  units_.clear();
  directories_.clear();
  return RedoSyncBatch(redoPath_, &removed_);
}

std::error_code RedoSyncBatch(const std::string& redoPath, std::vector<std::string>* removed) {
  std::string text;
  if (std::error_code ec = ReadWholeFile(redoPath, text))
    return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
  const std::optional<SyncBatchRecord> record = ParseSyncBatchRecord(text);
  if (!record) return std::make_error_code(std::errc::illegal_byte_sequence);

  std::set<std::string> touched;
  for (const SyncBatchRecord::Unit& unit : record->units) {
    // A file renamed already is at its target; one neither staged nor
    // renamed was lost (a sweep of old temporary files), and with it the unit.
    bool whole = true;
    for (const SyncBatchRecord::File& file : unit.files) whole = whole && (Exists(file.temp) || Exists(file.target));
    for (const SyncBatchRecord::File& file : unit.files) {
      if (!whole) {
        if (Exists(file.temp)) ::unlink(file.temp.c_str());
        continue;
      }
      // Synced again even when renamed before: that sync may be what failed.
      touched.insert(DirectoryOf(file.target));
      if (Exists(file.temp) && ::rename(file.temp.c_str(), file.target.c_str()) != 0) {
        whole = false;
        ::unlink(file.temp.c_str());
      }
    }
    if (!whole || !unit.remove) continue;
    const SyncBatchRecord::Removal& removal = *unit.remove;
    touched.insert(DirectoryOf(removal.path));
    if (SameFile(removal.path, removal.inode, removal.size, removal.modifiedNs) && ::unlink(removal.path.c_str()) == 0 &&
        removed)
      removed->push_back(removal.path);
  }
  for (const std::string& directory : touched) {
    // Sync 4, once per directory: the renames and removals last before the
    // record goes; until then it stays and the next try finishes it.
    if (std::error_code ec = SyncDirectory(directory)) return ec;
  }
  // Sync 5: the record's removal lasts too, or a later crash would redo it
  // over newer files.
  if (::unlink(redoPath.c_str()) != 0 && errno != ENOENT) return LastError();
  return SyncDirectory(DirectoryOf(redoPath));
}

}  // namespace sys
