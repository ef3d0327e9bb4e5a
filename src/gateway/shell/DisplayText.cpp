// See DisplayText.h.
#include "gateway/shell/DisplayText.h"

#include <cstdint>

namespace shell {
namespace {

bool IsValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    if (byte < 0x80) {
      extra = 0;
    } else if ((byte & 0xE0) == 0xC0) {
      extra = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      extra = 2;
    } else if ((byte & 0xF8) == 0xF0) {
      extra = 3;
    } else {
      return false;
    }
    // The sequence's last continuation byte would lie past the end of the text.
    if (i + extra >= text.size()) return false;  // cut off
    // The lead byte keeps 5, 4 or 3 payload bits: 0x3F >> 1 = 0x1F, >> 2 = 0x0F, >> 3 = 0x07.
    uint32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // kMinimum is indexed by the number of continuation bytes: C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    if (code < kMinimum[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Writes at most three bytes; the codes passed in here come from one byte or the table, all below
// 0x10000.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string DisplayText(const std::string& text) {
  // Valid UTF-8 is returned as is, so already converted text never gets converted a second time.
  if (IsValidUtf8(text)) return text;
  std::string out;
  // Every byte from 0x80 up grows to two or three bytes; the reserve is only an estimate.
  out.reserve(text.size() + text.size() / 2);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    uint32_t code = byte;
    // 0x80 becomes U+20AC and is written as E2 82 AC; 0x81 has a 0 entry and stays U+0081 (C2 81);
    // 0xA0..0xFF keep their own number, e.g. 0xE4 becomes C3 A4.
    if (byte >= 0x80 && byte < 0xA0 && kCp1252High[byte - 0x80] != 0) code = kCp1252High[byte - 0x80];
    AppendUtf8(out, code);
  }
  return out;
}

}  // namespace shell
