// Attachment extensions and content ids become file names: the result must
// be one plain, non-hidden name within the length asked for, and a name
// that is already safe stays as it is.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/dispatch/SafeFileName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t maxLength = 1 + data[0] % 100;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string name = SafeFileNamePiece(text, maxLength);
  if (name.empty() || name.size() > maxLength) std::abort();
  if (name.front() == '.' || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) std::abort();
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) std::abort();
  if (SafeFileNamePiece(name, maxLength) != name) std::abort();
  return 0;
}
