// See HexBytes.h.
#include "gateway/shell/HexBytes.h"

namespace {

// Returns 0 to 15 for a hex digit of either case and -1 for any other character, which HexToBytes
// takes as the end of the input.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string BytesToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

std::string HexToBytes(const std::string& text) {
  std::string bytes;
  // Only whole pairs are read: "4A7" gives the single byte 0x4A, and "4AZZ41" stops at "ZZ" with
  // just 0x4A.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = DigitValue(text[i]);
    int low = DigitValue(text[i + 1]);
    if (high < 0 || low < 0) break;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}
