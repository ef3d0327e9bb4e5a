// See TextCodePage.h. glibc's iconv knows most Windows code pages as
// "CP<number>"; the ISO, KOI8 and Unicode ones have names of their own.
#include "platform/mapi/TextCodePage.h"

#include <cerrno>
#include <iconv.h>

namespace mapi {
namespace {

// Turns a Windows code page number into a name iconv accepts. For example, 28592 gives 28592 −
// 28590 = 2, which becomes "ISO-8859-2", while 1252 falls through to "CP1252". The numbers 28603
// and 28605 lie outside the 28591–28599 range, so the switch lists them on their own.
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
  // If iconv does not know the name, the caller gets nullopt rather than an empty string.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 2);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // The output goes through a fixed 1 KB buffer. E2BIG only means the buffer is full, so what
    // was written is appended and the loop goes round again.
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // A byte that is no character here, or a sequence cut off at the end.
      out += "\xFD\xFF";
      // Skipping exactly one input byte after a failed conversion makes sure the loop always moves
      // forward. The call with null pointers then resets iconv's shift state before going on.
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

void TextToStoreCodePage(StoredProp& value, uint32_t codePage) {
  ULONG type = PROP_TYPE(value.tag);
  // A value is left untouched when it is not an 8-bit string, when it is large, or when its code
  // page is the store's own or 20127.
  if ((type != PT_STRING8 && type != PT_MV_STRING8) || value.large || codePage == kStoreCodePage || codePage == 20127)
    return;
  std::string converted;
  if (type == PT_STRING8) {
    std::optional<std::string> text = Utf16FromCodePage(codePage, value.bytes);
    if (!text) return;
    converted = std::move(*text);
  } else {
    // A count, then each element's length and bytes.
    auto u32 = [&value](size_t at) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(value.bytes[at + i])) << (8 * i);
      return v;
    };
    auto put = [&converted](uint32_t v) {
      for (int i = 0; i < 4; ++i) converted.push_back(static_cast<char>(v >> (8 * i)));
    };
    // The layout is little-endian: a 4-byte count, then for each element a 4-byte length followed
    // by its bytes. For example, a count of 1, a length of 2 and "hi" becomes a count of 1, a
    // length of 4 and "h\0i\0", so the new lengths count UTF-16 bytes.
    if (value.bytes.size() < 4) return;
    uint32_t count = u32(0);
    put(count);
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
      // The bounds checks are written as subtractions so they cannot overflow, because `at` only
      // grows after a check has passed. On any bad length the function returns and the value stays
      // as it was.
      if (value.bytes.size() - at < 4) return;
      uint32_t length = u32(at);
      if (value.bytes.size() - at - 4 < length) return;
      std::optional<std::string> text = Utf16FromCodePage(codePage, std::string_view(value.bytes).substr(at + 4, length));
      if (!text) return;
      put(static_cast<uint32_t>(text->size()));
      converted += *text;
      at += 4 + length;
    }
  }
  // The tag and the bytes change only after every element has been converted, so a failure part of
  // the way through leaves the value whole.
  value.tag = CHANGE_PROP_TYPE(value.tag, type == PT_STRING8 ? PT_UNICODE : PT_MV_UNICODE);
  value.bytes = std::move(converted);
}

}  // namespace mapi
