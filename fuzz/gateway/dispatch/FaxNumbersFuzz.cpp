// Fax numbers come from headers, recipients and subjects: whatever the text,
// the dialable number holds only dial characters and the comparison form
// only digits and '+', and making the comparison form twice changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/dispatch/FaxNumbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first two lines, when present, stand for the own country and area code.
  std::string_view country, city;
  for (std::string_view* code : {&country, &city}) {
    std::size_t line = text.find('\n');
    if (line == std::string_view::npos) break;
    *code = text.substr(0, line);
    text.remove_prefix(line + 1);
  }
  std::string number = FaxNumberFromAddress(text, country, city);
  if (number.find_first_not_of("+0123456789()") != std::string::npos) std::abort();
  std::string canonical = CanonicalFaxNumber(text);
  if (canonical.find_first_not_of("+0123456789") != std::string::npos) std::abort();
  if (CanonicalFaxNumber(canonical) != canonical) std::abort();
  return 0;
}
