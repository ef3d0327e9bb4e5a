// See PlainTextReader.h.
#include "platform/print/PlainTextReader.h"

#include "platform/print/CodePage.h"

namespace print {

// halfPoints counts half points, so 20 means a 10-point font.
CharFormat PlainTextFormat() {
  CharFormat f;
  f.font = "Courier New";
  f.halfPoints = 20;
  return f;
}

RichDocument ReadPlainText(std::string_view bytes) {
  // The encoding is decided once, for the whole input. The byte order mark is removed only at the
  // start, after decoding.
  std::u32string text = IsValidUtf8(bytes) ? DecodeUtf8(bytes) : DecodeCodePage(bytes, 1252);
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  std::u32string normal;
  normal.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // CR LF counts as one paragraph end: "a\r\n\r\nb" gives a, end, end, b.
    if (c == U'\r') {
      if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
      normal.push_back(RichDocument::kParagraphEnd);
    } else if (c == U'\n') {
      normal.push_back(RichDocument::kParagraphEnd);
    } else if (c == U'\f') {
      normal.push_back(RichDocument::kPageBreak);
    } else if (c == U'\t' || c >= 0x20) {
      // Tab and any character from 0x20 up are kept. Other control characters are dropped, and the
      // whole text becomes one run in one format.
      normal.push_back(c);
    }
  }
  RichDocument doc;
  doc.Append(normal, PlainTextFormat(), ParaFormat{});
  return doc;
}

}  // namespace print
