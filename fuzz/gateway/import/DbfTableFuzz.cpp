// The journal reader on arbitrary bytes: Open must refuse or accept without
// reading out of bounds, every record index, in range or not, must read, and
// read-ahead (kept once the clock has passed the file's last change) must
// give the same records as one read per record.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway/import/DbfTable.h"

namespace {

// One scratch file per process; the reader works on paths, not memory.
const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/dbf_fuzz_" + std::to_string(getpid()) + ".dbf";
  }();
  return path;
}

bool SameRecord(const import::DbfRecord& a, const import::DbfRecord& b) {
  if (a.present != b.present || a.deletionFlag != b.deletionFlag || a.raw != b.raw) return false;
  if (a.fields.size() != b.fields.size()) return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].value != b.fields[i].value || a.fields[i].rawOffset != b.fields[i].rawOffset) return false;
  return true;
}

void CompareWithAndWithoutReadAhead(const std::string& path, uint32_t limit) {
  import::DbfTable plain, ahead;
  plain.SetReadAhead(false);
  ahead.SetReadAhead(true, std::chrono::milliseconds(0));
  if (plain.Open(path) != 0 || ahead.Open(path) != 0) std::abort();
  import::DbfRecord a, b;
  for (uint32_t i = 0; i <= limit; ++i) {
    plain.ReadRecord(i, a);
    ahead.ReadRecord(i, b);
    if (!SameRecord(a, b)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ScratchPath();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  import::DbfTable table;
  if (table.Open(path) == 0) {
    import::DbfRecord record;
    const uint32_t count = table.RecordCount();
    const uint32_t limit = count < 64 ? count : 64;
    for (uint32_t i = 0; i < limit; ++i) table.ReadRecord(i, record);
    table.ReadRecord(count, record);
    table.ReadRecord(0xFFFFFFFFu, record);
    for (const auto& field : table.Fields()) (void)table.GetField(record, field.name);
    if (record.present) std::abort();  // index 2^32-1 cannot lie inside a fuzz input
    CompareWithAndWithoutReadAhead(path, limit);
  }
  unlink(path.c_str());
  return 0;
}
