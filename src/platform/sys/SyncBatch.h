// Many atomic writes made durable by one round of syncs instead of two syncs
// each. Files are staged (written beside their target, not yet renamed);
// Commit puts all their contents on disk together, writes a redo record,
// then makes the renames and the removals that depend on them. A crash at
// any point leaves either nothing of a unit visible or, through the record
// (RedoSyncBatch), all of it.
//
// The batch is the current one of the thread that made it while it lives,
// so code deep below (a print queue, a registry hive) can stage its writes
// without every caller passing it down. Not for use from several threads.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sys/SyncBatchRecord.h"

namespace sys {

class SyncBatch {
 public:
  // `redoPath`: where Commit keeps its record until everything is done.
  explicit SyncBatch(std::string redoPath);
  // Removes whatever is still staged and runs the saves still waiting.
  ~SyncBatch();
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;

  // The calling thread's innermost batch; nullptr when it has none.
  static SyncBatch* Current();

  // Writes `data` into a new file beside `path`, unsynced; Commit renames it
  // to `path` after its content is on disk. Renames happen in staging order,
  // so the file staged last in a unit becomes visible last.
  std::error_code StageFile(const std::string& path, const std::string& data, int mode = 0600);
  // Several files, in this order, all or none (on an error none is staged).
  struct FileContent {
    std::string path;
    std::string data;
  };
  std::error_code StageFiles(const std::vector<FileContent>& files, int mode = 0600);
  // A rename made already whose directory Commit syncs.
  void SyncDirectoryAtCommit(const std::string& directory);
  // `save` runs at Commit, before anything is renamed, and writes a file
  // whole from what is current then; one save per `key`, however often asked.
  void SaveAtCommit(const void* key, std::function<void()> save);
  // Closes the unit of everything staged since the previous one. After its
  // renames `removeAfter` (if not empty) is removed, but only while it is
  // still the very file it is now.
  void EndUnit(const std::string& removeAfter);

  // Units closed and not yet committed.
  std::size_t Units() const { return units_.size(); }
  // Files staged and not yet committed.
  std::size_t StagedFiles() const;

  // Makes every closed unit durable and visible. On an error before the
  // record is written nothing of the batch becomes visible (the staged files
  // are removed, nothing is removed after) and the error is returned; later
  // a unit whose rename fails keeps its file to remove. Files staged after
  // the last EndUnit are committed as a unit that removes nothing; if that
  // commit fails, the unit they belong to removes nothing either, since
  // part of it was lost.
  std::error_code Commit();
  // The files the commits since the last call removed, and the first error
  // of those commits; both start afresh.
  std::vector<std::string> TakeRemoved();
  std::error_code TakeFirstError();

 private:
  using Staged = SyncBatchRecord::File;
  using Unit = SyncBatchRecord::Unit;

  std::error_code CommitUnits();
  void RunSaves();
  void Discard();

  std::string redoPath_;
  SyncBatch* previous_;
  std::vector<Staged> open_;  // staged since the last EndUnit
  std::vector<Unit> units_;
  std::set<std::string> directories_;
  std::vector<std::pair<const void*, std::function<void()>>> saves_;
  std::vector<std::string> removed_;
  std::error_code firstError_;
  bool openUnitDamaged_ = false;  // a commit failed since the last EndUnit
};

// Finishes what a commit interrupted by a crash left in `redoPath`: every
// unit whose files are all there is renamed into place and its file removed;
// a unit missing one keeps its file (and loses its other staged files).
// Then the record goes. No record: nothing to do. An error means the record
// could not be read, or a sync or its removal failed (it then stays, for the
// next try).
std::error_code RedoSyncBatch(const std::string& redoPath, std::vector<std::string>* removed = nullptr);

}  // namespace sys
