// What a killed gateway leaves behind: reserved "fax_XXXX.tmp" names and
// temporary files of atomic writes ("<name>.tmpXXXXXX") that were never
// renamed. Swept once at start, while the instance lock is held.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace shell {

struct SweepPlace {
  std::string directory;
  bool recursive = false;
  // Only files at least this old go: a place that other programs write too
  // (the print queue) may hold a temporary file that is being written now.
  std::chrono::seconds minimumAge{0};
  // Given each leftover before it goes; true if it was put back in use
  // instead (a whole mail that had been acknowledged).
  std::function<bool(const std::string& path)> rescue;
};

// True for the file names a crash can leave: "fax_" + 4 or more upper-case
// hex digits + ".tmp", and any name ending in ".tmp" + six letters or digits.
bool IsCrashLeftoverName(const std::string& fileName);

// Removes every leftover in the places; returns how many went. A place that
// does not exist is skipped.
int SweepCrashLeftovers(const std::vector<SweepPlace>& places);

}  // namespace shell
