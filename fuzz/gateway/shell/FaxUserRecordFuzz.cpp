// Fax user records are settings a person edits: any text reads into a
// record, and a record without a problem survives writing and reading.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/shell/FaxUserRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FaxUserRecord record = FaxUserRecord::FromText(text);
  if (record.Problem().empty() && FaxUserRecord::FromText(record.ToText()) != record) std::abort();
  // What was read once reads the same after one more round.
  FaxUserRecord again = FaxUserRecord::FromText(record.ToText());
  if (FaxUserRecord::FromText(again.ToText()) != again) std::abort();
  return 0;
}
