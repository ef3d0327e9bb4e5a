// The journal reader on arbitrary bytes: Open must refuse or accept without
// reading out of bounds, and every record index, in range or not, must read.
#include <unistd.h>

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
  }
  unlink(path.c_str());
  return 0;
}
