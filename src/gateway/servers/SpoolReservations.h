// Reserved "fax_XXXX.tmp" names in a spool directory whose directory entries
// are already on disk: made a batch at a time behind one directory sync, so
// a session that fills one and syncs the file needs no directory sync of
// its own. Unused names are removed when this object goes; after a crash
// the start-up sweep removes them (they carry no seal).
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace sys {
class DirectorySyncGroups;
}

class SpoolReservations {
 public:
  // `syncs` makes the batches durable; it outlives this object.
  explicit SpoolReservations(sys::DirectorySyncGroups& syncs) : syncs_(syncs) {}
  SpoolReservations(const SpoolReservations&) = delete;
  SpoolReservations& operator=(const SpoolReservations&) = delete;
  ~SpoolReservations();

  // A reserved, empty file in `directory` whose name survives a crash;
  // empty if none could be made durable.
  std::string Take(const std::string& directory);
  // Drops the names kept for `directory`: one of them was found gone (the
  // directory was emptied or made anew), so the others are suspect too.
  void Forget(const std::string& directory);

 private:
  sys::DirectorySyncGroups& syncs_;
  std::mutex mutex_;
  std::map<std::string, std::deque<std::string>> ready_;
};
