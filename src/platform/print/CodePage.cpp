// See CodePage.h.
#include "platform/print/CodePage.h"

#include <cerrno>
#include <iconv.h>

#include "platform/print/RichDocument.h"

namespace print {
namespace {

// 0x80..0x9F of Windows-1252; the rest of the page equals Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::u32string DecodeCp1252(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  // Bytes below 0x80 and from 0xA0 up become the code point of the same value, for example 0xE9
  // becomes U+00E9. Bytes 0x80..0x9F take kCp1252High[b - 0x80].
  for (unsigned char b : bytes) out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
  return out;
}

// Owns an iconv descriptor.
class Converter {
 public:
  // iconv_open returns (iconv_t)-1 for an unknown encoding, and Ok() tests for that. UTF-32LE
  // output lets Take assemble code points the same way on any host.
  explicit Converter(const std::string& from) : cd_(iconv_open("UTF-32LE", from.c_str())) {}
  ~Converter() {
    if (Ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::u32string Convert(std::string_view bytes) {
    std::u32string out;
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char32_t buffer[256];
    while (inLeft > 0) {
      char* outPtr = reinterpret_cast<char*>(buffer);
      std::size_t outLeft = sizeof buffer;
      std::size_t r = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      Take(buffer, sizeof buffer - outLeft, out);
      // E2BIG only means the 256-unit buffer filled up. Its contents were just taken, so the loop
      // simply calls iconv again.
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
        // Bad or cut-off sequence: mark it and go on with the next byte.
        out.push_back(0xFFFD);
        ++in;
        --inLeft;
        // This resets the converter's shift state so the byte after the bad one decodes from the
        // initial state.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return out;
  }

 private:
  static void Take(const char32_t* buffer, std::size_t bytes, std::u32string& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer);
    // Only whole four-byte units are turned into code points, assembled little-endian.
    for (std::size_t i = 0; i + 4 <= bytes; i += 4)
      out.push_back(static_cast<char32_t>(p[i] | p[i + 1] << 8 | p[i + 2] << 16 | static_cast<uint32_t>(p[i + 3]) << 24));
  }

  iconv_t cd_;
};

}  // namespace

std::u32string DecodeCodePage(std::string_view bytes, int codePage) {
  // Code page 0, which CodePageOfCharset returns for unknown charsets, is decoded as Windows-1252.
  if (codePage == 1252 || codePage == 0) return DecodeCp1252(bytes);
  if (codePage == 65001) return DecodeUtf8(bytes);
  Converter converter("CP" + std::to_string(codePage));
  // If iconv does not know the page, the text is still decoded as Windows-1252 instead of being
  // lost.
  if (!converter.Ok()) return DecodeCp1252(bytes);
  return converter.Convert(bytes);
}

// For example, \fcharset128 gives 932, which DecodeCodePage passes to iconv as "CP932".
int CodePageOfCharset(int charset) {
  switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
  }
}

}  // namespace print
