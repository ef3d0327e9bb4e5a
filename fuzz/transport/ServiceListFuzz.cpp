// MAPISVC.INF is a file anyone with access to the configuration may have
// edited: any bytes must read as lines, write back to the same lines, and
// take the transport's description in one merge (a second changes nothing).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/mapi/ServiceListFile.h"
#include "transport/RegisterService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  mapi::InfText inf = mapi::ParseInfText(bytes);
  mapi::InfText again = mapi::ParseInfText(mapi::FormatInfText(inf));
  // A line may not hold a CR; everything else survives a rewrite.
  if (again.utf16 != inf.utf16) std::abort();
  if (!inf.utf16 && again.lines != inf.lines) std::abort();
  mapi::InfValue(inf, "Services", "XPPELL");
  std::string text;
  pelltrans::FindTextResource("IDR_INF", "INF", text);
  const auto description = mapi::SplitInfLines(text);
  std::vector<std::string> merged = inf.lines;
  pelltrans::MergeServiceDescription(merged, description);
  std::vector<std::string> twice = merged;
  pelltrans::MergeServiceDescription(twice, description);
  if (twice != merged) std::abort();
  return 0;
}
