// Decoding must never read past its input; decode(encode(x)) must give x back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  (void)Base64Decode(input);
  if (Base64Decode(Base64Encode(input)) != input) std::abort();
  return 0;
}
