// The redo record of a print batch is read back after a crash, so it may be
// torn or damaged: any text must parse without harm, and what parses must be
// written and read back to the same renames and removals.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sys/SyncBatchRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto record = sys::ParseSyncBatchRecord(text)) {
    auto again = sys::ParseSyncBatchRecord(sys::FormatSyncBatchRecord(*record));
    if (!again || !(*again == *record)) std::abort();
  }
  return 0;
}
