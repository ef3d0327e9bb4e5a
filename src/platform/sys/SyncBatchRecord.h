// The redo record a SyncBatch commit writes: which staged files are renamed
// to which names, in order, and which file each unit removes after. Only the
// text form lives here; acting on a record is RedoSyncBatch's.
//
//   pellgate-sync-batch 1
//   unit
//   file<TAB>staged path<TAB>target path
//   remove<TAB>path<TAB>inode<TAB>size<TAB>mtime in ns
//   ...
//   end
// with "\\", "\t", "\n" and "\r" escaped in paths.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sys {

struct SyncBatchRecord {
  struct File {
    std::string temp;
    std::string target;
    bool operator==(const File&) const = default;
  };
  // The file as it was when its unit closed: a file since replaced stays.
  struct Removal {
    std::string path;
    unsigned long long inode = 0, size = 0, modifiedNs = 0;
    bool operator==(const Removal&) const = default;
  };
  struct Unit {
    std::vector<File> files;  // renamed in this order
    std::optional<Removal> remove;
    bool operator==(const Unit&) const = default;
  };
  std::vector<Unit> units;
  bool operator==(const SyncBatchRecord&) const = default;
};

std::string FormatSyncBatchRecord(const SyncBatchRecord& record);
// nullopt for anything but a whole record: a wrong first line, an unknown or
// malformed line, a bad escape or number, or no "end".
std::optional<SyncBatchRecord> ParseSyncBatchRecord(const std::string& text);

}  // namespace sys
