// See CrashLeftovers.h.
#include "gateway/shell/CrashLeftovers.h"

#include <cctype>
#include <filesystem>

#include "trace/TraceLine.h"

namespace fs = std::filesystem;

namespace shell {
namespace {

// Tests each character in [from, to); an empty range passes. Characters go through unsigned char
// because the <cctype> tests are undefined for negative values other than EOF.
bool AllOf(const std::string& text, std::size_t from, std::size_t to, int (*test)(int)) {
  for (std::size_t i = from; i < to; ++i) {
    if (!test(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Only digits and 'A'..'F' pass; lower-case hex is not a reserved name.
int IsUpperHex(int c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }

bool OldEnough(const fs::directory_entry& entry, std::chrono::seconds minimumAge) {
  // Zero means no age limit, and the file's time is not read at all.
  if (minimumAge.count() == 0) return true;
  std::error_code ec;
  fs::file_time_type written = entry.last_write_time(ec);
  // A file whose write time cannot be read counts as too young and stays.
  return !ec && fs::file_time_type::clock::now() - written >= minimumAge;
}

template <typename Iterator>
int SweepWith(Iterator it, const SweepPlace& place) {
  int removed = 0;
  std::error_code ec;
  // Constructed with an error code, a directory that cannot be opened yields the end iterator, so
  // a missing place is skipped. An error while advancing ends the walk of that place.
  for (Iterator end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code fileEc;
    if (!entry.is_regular_file(fileEc) || !IsCrashLeftoverName(entry.path().filename().string())) continue;
    if (!OldEnough(entry, place.minimumAge)) continue;
    // A rescued file is neither removed nor counted.
    if (place.rescue && place.rescue(entry.path().string())) {
      TraceLine("Restored %s, acknowledged before a crash", entry.path().c_str());
      continue;
    }
    // remove returns false without an error when the file is already gone; that case is neither
    // counted nor traced.
    if (fs::remove(entry.path(), fileEc)) {
      ++removed;
      TraceLine("Removed %s, left by an earlier run", entry.path().c_str());
    } else if (fileEc) {
      TraceLine("Cannot remove %s: %s", entry.path().c_str(), fileEc.message().c_str());
    }
  }
  return removed;
}

}  // namespace

bool IsCrashLeftoverName(const std::string& name) {
  // With kTempTail = 10, "a.tmpAb12Cd" matches: its last ten characters are ".tmp" and six
  // alphanumerics, and the size check asks for at least one character before them.
  constexpr std::size_t kTempTail = 4 + 6;  // ".tmp" + mkstemp's six characters
  if (name.size() > kTempTail && name.compare(name.size() - kTempTail, 4, ".tmp") == 0 &&
      AllOf(name, name.size() - 6, name.size(), [](int c) { return std::isalnum(c); }))
    return true;
  // Twelve characters is the minimum: "fax_" plus four hex digits plus ".tmp". "fax_00A1.tmp"
  // matches, "fax_00a1.tmp" does not.
  return name.size() >= 4 + 4 + 4 && name.compare(0, 4, "fax_") == 0 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0 && AllOf(name, 4, name.size() - 4, IsUpperHex);
}

// The count is summed over all places; a place that cannot be opened adds 0.
int SweepCrashLeftovers(const std::vector<SweepPlace>& places) {
  int removed = 0;
  for (const SweepPlace& place : places) {
    std::error_code ec;
    if (place.recursive) {
      removed += SweepWith(fs::recursive_directory_iterator(place.directory, ec), place);
    } else {
      removed += SweepWith(fs::directory_iterator(place.directory, ec), place);
    }
  }
  return removed;
}

}  // namespace shell
