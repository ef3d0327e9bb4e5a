// The 0x80-0x9F row is Windows-1252's own; the rest is ISO-8859-1.
#include "mailclient/Cp1252.h"

namespace mailclient {
namespace {

// Indexed by the byte minus 0x80. A zero entry marks a byte that has no character: Cp1252ToUtf8
// turns that byte into '?', and no code point is encoded to it.
constexpr char32_t kHighRow[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                   0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes at most three bytes, so it covers code points up to 0xFFFF. Callers pass only bytes below
// 0x100 or entries of kHighRow. Example: 0xE9 gives 0xC3 (0xC0|3) and then 0xA9 (0x80|0x29).
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Decodes one UTF-8 sequence per step from its lead byte. A stray continuation byte gives '?'. A
// sequence cut off by the end gives a single '?' and stops the conversion. Example: C3 A9 starts
// with code 0x03, then (0x03<<6)|0x29 = 0xE9, which lies in 0xA0-0xFF and is written as that byte.
std::string Utf8ToCp1252(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    char32_t code = c;
    size_t length = 1;
    if (c >= 0xF0) {
      length = 4;
      code = c & 0x07;
    } else if (c >= 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0x80) {
      out += '?';
      ++i;
      continue;
    }
    if (i + length > utf8.size()) {
      out += '?';
      break;
    }
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    if (code < 0x80 || (code >= 0xA0 && code < 0x100)) {
      out += static_cast<char>(code);
      continue;
    }
    // Any other code point, including those above 0xFFFF, is looked up in kHighRow. It becomes
    // 0x80 plus its position there, or '?' when it is not found.
    char mapped = '?';
    for (int k = 0; k < 32; ++k)
      if (kHighRow[k] == code && code != 0) mapped = static_cast<char>(0x80 + k);
    out += mapped;
  }
  return out;
}

std::string Cp1252ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char32_t code = c;
    if (c >= 0x80 && c < 0xA0) code = kHighRow[c - 0x80] ? kHighRow[c - 0x80] : U'?';
    AppendUtf8(out, code);
  }
  return out;
}

}  // namespace mailclient
