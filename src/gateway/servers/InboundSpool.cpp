// See InboundSpool.h. The temporary name fax_XXXX.tmp is held for the whole
// DATA, so no other session picks the same XXXX; the final rename never
// replaces an .eml the dispatcher has not yet taken.
#include "gateway/servers/InboundSpool.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "gateway/servers/SpoolReservations.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/GroupSync.h"
#include "platform/sys/SysPaths.h"
#include "platform/sys/TempNames.h"

namespace {

constexpr int kNameAttempts = 100;
constexpr std::size_t kWriteBufferSize = 64 * 1024;

std::error_code Errno(int fallback) {
  return std::error_code(errno ? errno : fallback, std::generic_category());
}

std::string EmlName(const std::string& tmpPath) {
  return tmpPath.substr(0, tmpPath.size() - 4) + ".eml";
}

// rename() that fails with EEXIST instead of replacing the target.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

std::string InboundSpoolDirectory(const std::string& spoolRoot) {
  return sys::JoinPath(spoolRoot, "Incomming");
}

InboundSpoolFile::InboundSpoolFile(std::string directory, sys::GroupSync* directorySync,
                                   SpoolReservations* reservations)
    : directory_(std::move(directory)), directorySync_(directorySync) {
  if (!sys::EnsureDirectory(directory_)) {
    error_ = Errno(ENOTDIR);
    return;
  }
  if (reservations) {
    tempPath_ = reservations->Take(directory_);
    if (!tempPath_.empty()) fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0 && !tempPath_.empty()) {
      reservations->Forget(directory_);
      tempPath_.clear();
    }
  }
  nameDurable_ = fd_ >= 0;
  if (fd_ < 0) {
    tempPath_ = sys::CreateUniqueFile(directory_, "fax_", ".tmp");
    if (tempPath_.empty()) {
      error_ = Errno(EIO);
      return;
    }
    fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  if (fd_ < 0) error_ = Errno(EIO);
  buffer_.reserve(kWriteBufferSize);
}

InboundSpoolFile::~InboundSpoolFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void InboundSpoolFile::Append(std::string_view text) {
  length_ += text.size();
  seal_.Add(text);
  if (error_) return;
  if (buffer_.size() + text.size() > kWriteBufferSize) Flush();
  if (text.size() >= kWriteBufferSize && !error_) {
    buffer_ = text;
    Flush();
  } else {
    buffer_ += text;
  }
}

void InboundSpoolFile::Flush() {
  std::string_view rest = buffer_;
  while (!rest.empty() && !error_) {
    ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Fail(EIO);
      break;
    }
    rest.remove_prefix(std::size_t(written));
  }
  buffer_.clear();
  // A large line may have grown the buffer; keep memory at one buffer.
  if (buffer_.capacity() > kWriteBufferSize) std::string().swap(buffer_);
}

void InboundSpoolFile::Fail(int error) { error_ = Errno(error); }

SpoolResult InboundSpoolFile::Commit() {
  if (!error_) Flush();
  // The seal goes to disk with the data, by the same fsync.
  const bool sealed = !error_ && nameDurable_ && seal_.WriteTo(fd_);
  if (!error_ && ::fsync(fd_) != 0) Fail(EIO);
  if (fd_ >= 0 && ::close(fd_) != 0 && !error_) Fail(EIO);
  fd_ = -1;
  if (error_) return {{}, error_};

  // The .eml of our own reservation may still be waiting for the dispatcher;
  // then take a fresh reservation's name.
  std::vector<std::string> reservations;
  SpoolResult result{{}, std::make_error_code(std::errc::file_exists)};
  std::string target = EmlName(tempPath_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (RenameNoReplace(tempPath_, target)) {
      result = {target, {}};
      committed_ = true;
      break;
    }
    if (errno != EEXIST) {
      result.error = Errno(EIO);
      break;
    }
    std::string reserved = sys::CreateUniqueFile(directory_, "fax_", ".tmp");
    if (reserved.empty()) {
      result.error = Errno(EIO);
      break;
    }
    reservations.push_back(reserved);
    target = EmlName(reserved);
  }
  for (const std::string& reserved : reservations) ::unlink(reserved.c_str());
  if (committed_ && !sealed) {
    std::error_code synced =
        directorySync_ ? directorySync_->SyncAfterChange() : sys::SyncDirectory(directory_);
    if (synced) {
      // The client will be told to send again; an .eml left here would be
      // faxed twice if the dispatcher took it.
      ::unlink(target.c_str());
      return {{}, synced};
    }
  }
  return result;
}

SpoolResult StoreInboundMail(const std::string& directory, std::string_view text,
                             sys::GroupSync* directorySync, SpoolReservations* reservations) {
  InboundSpoolFile file(directory, directorySync, reservations);
  file.Append(text);
  return file.Commit();
}

std::string MailIdOfSpoolPath(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.rfind("fax_", 0) == 0) name.erase(0, 4);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) name.resize(name.size() - 4);
  return name;
}
