// The fax queue: who asked for each printed document, so that the import can
// tell that sender whether the fax went out. Kept in "faxqueue.dat" in the
// archive layout older installations wrote (count, then counted strings).
// The dispatcher adds and the import removes, possibly from two threads: every
// operation takes the queue's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct CFaxResponse {
  std::string filePath;  // full path of the printed document
  std::string sender;    // who gets the sent/aborted notification

  bool operator==(const CFaxResponse&) const = default;
};

class CFaxResponses {
 public:
  // Remembers `path`; when the file exists and is not empty its entries
  // replace the list. A damaged file keeps the entries read before the
  // damage, is copied aside to "<path>.bad" and false is returned with the
  // reason in `error`.
  bool Load(const std::string& path, std::string& error);
  // Rewrites the file atomically; false when it could not be written. In a
  // sys::SyncBatch of the calling thread the write waits for its commit.
  bool Save() const;
  // Appends one entry and saves.
  bool Add(const std::string& sender, const std::string& filePath);
  // Index of the first entry whose path's last component equals `name`
  // exactly; paths without a '/' never match; -1 when none does.
  int FindByFileName(const std::string& name) const;
  CFaxResponse GetAt(int index) const;
  // Removes one entry; the caller saves.
  void RemoveAt(int index);
  int Count() const;
  std::string Path() const;
  // Whether the last write of the file failed. The entries stay in memory and
  // go into the next write that succeeds; until then a restart loses them.
  bool LastSaveFailed() const { return lastSaveFailed_; }

  // The archive bytes of a list, and back (false on damage, entries read so far kept).
  static std::string Serialize(const std::vector<CFaxResponse>& entries);
  static bool Deserialize(const std::string& bytes, std::vector<CFaxResponse>& entries, std::string& error);

 private:
  bool SaveLocked() const;

  mutable std::mutex mutex_;
  mutable std::atomic<bool> lastSaveFailed_{false};
  std::vector<CFaxResponse> entries_;
  std::string path_;
};
