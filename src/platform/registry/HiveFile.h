// One hive backed by its text file. Reads use the cached content and re-read
// the file when another process replaced it; changes run read-modify-write
// under an exclusive flock on "<file>.lock" and replace the file atomically,
// so concurrent writers in several processes lose nothing and a crash never
// leaves half a file. A file that does not parse is never written over.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>

#include "platform/registry/HiveData.h"

namespace reg {

class HiveFile {
 public:
  explicit HiveFile(std::string path);

  const std::string& Path() const { return path_; }

  // Runs `read` on the current content.
  Status Read(const std::function<Status(const HiveData&)>& read);

  // Runs `change` on the freshly read content under the lock; when it returns
  // kOk and sets `changed`, the new content is written.
  Status Modify(const std::function<Status(HiveData&, bool& changed)>& change);

  // What went wrong with the file last (for kIoError / kCorrupt), with the
  // file name and, for a parse error, the line.
  std::string Problem();

 private:
  struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;
    bool operator==(const Identity&) const = default;
  };

  Status Refresh(bool force);  // mutex_ held
  Status LoadText(const std::string& text, const Identity& identity);

  std::mutex mutex_;
  const std::string path_;
  HiveData data_;
  std::string text_;  // the file content data_ was parsed from
  Identity identity_;
  bool loaded_ = false;
  Status loadStatus_ = Status::kOk;
  std::string problem_;
};

// The file of a hive: $XDG_CONFIG_HOME/pellgate/{hkcu,hklm,hkcr}.reg.
std::string HivePath(Hive hive);

// The process-wide HiveFile for a hive's current path.
HiveFile& HiveFor(Hive hive);

}  // namespace reg
