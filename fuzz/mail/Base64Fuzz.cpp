// Decoding must never read past its input nor write past its output;
// decode(encode(x)) must give x back, for the AUTH and the MIME codec.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/Base64.h"
#include "mail/TransferCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  (void)Base64Decode(input);
  if (Base64Decode(Base64Encode(input)) != input) std::abort();
  (void)CBase64Codec::Decode(input);
  if (CBase64Codec::Decode(CBase64Codec::Encode(input)) != input) std::abort();
  return 0;
}
