// A fax queue file read back must never crash, and whatever loads must save
// to bytes that load to the same entries.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/import/CFaxResponses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<CFaxResponse> entries;
  std::string error;
  CFaxResponses::Deserialize(std::string(reinterpret_cast<const char*>(data), size), entries, error);
  std::vector<CFaxResponse> again;
  if (!CFaxResponses::Deserialize(CFaxResponses::Serialize(entries), again, error) || again != entries) std::abort();
  return 0;
}
