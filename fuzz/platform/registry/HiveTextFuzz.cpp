// A hive file is hand-edited config: parsing any bytes must not crash, and
// whatever parses must format and parse back to the same content.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/HiveText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  reg::HiveData hive;
  reg::ParseError error;
  if (!reg::ParseHiveText(input, hive, error)) return 0;
  std::string text = reg::FormatHiveText(hive);
  reg::HiveData again;
  if (!reg::ParseHiveText(text, again, error)) std::abort();
  if (!(again == hive) || reg::FormatHiveText(again) != text) std::abort();
  return 0;
}
