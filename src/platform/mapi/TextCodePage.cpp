// See TextCodePage.h. glibc's iconv knows most Windows code pages as
// "CP<number>"; the ISO, KOI8 and Unicode ones have names of their own.
#include "platform/mapi/TextCodePage.h"

#include <cerrno>
#include <iconv.h>

namespace mapi {
namespace {

std::string IconvName(uint32_t codePage) {
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  switch (codePage) {
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 65001: return "UTF-8";
    case 54936: return "GB18030";
    case 51932: return "EUC-JP";
    case 50220: return "ISO-2022-JP";
    case 10000: return "MACINTOSH";
  }
  return "CP" + std::to_string(codePage);
}

}  // namespace

std::optional<std::string> Utf16FromCodePage(uint32_t codePage, std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-16LE", IconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 2);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // A byte that is no character here, or a sequence cut off at the end.
      out += "\xFD\xFF";
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace mapi
