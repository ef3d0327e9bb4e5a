// The encoded-word decoders rewrite header text in place: any bytes must
// decode without crashing or reading past the text, and an encoded subject
// must decode back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/HeaderWords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string decoded = input;
  DecodeHeaderWords(decoded);
  std::string latin1 = input;
  DecodeLatin1Words(latin1);
  if (latin1.size() > input.size()) std::abort();
  // A subject without "=?" and line ends survives encoding and decoding.
  if (input.find("=?") == std::string::npos && input.find_first_of("\r\n") == std::string::npos) {
    std::string roundTrip = EncodeHeaderText(input);
    DecodeHeaderWords(roundTrip);
    if (roundTrip != input) std::abort();
  }
  return 0;
}
