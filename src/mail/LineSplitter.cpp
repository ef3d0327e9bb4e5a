// See LineSplitter.h.
#include "mail/LineSplitter.h"

#include <cstring>

std::string_view LineSplitter::NextLine() {
  if (pos_ >= text_.size()) return {};
  const char* begin = text_.data() + pos_;
  std::size_t rest = text_.size() - pos_;
  // memchr twice is far faster than a byte loop on long base64 bodies.
  const void* lf = std::memchr(begin, '\n', rest);
  // The line ends at the first LF, or earlier at a CR before it. "a\rb\n" yields "a" and then "b".
  std::size_t len = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : rest;
  if (const void* cr = std::memchr(begin, '\r', len)) len = static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
  std::string_view line(begin, len);
  // Skips CR LF, CR or LF as one end. An empty result can also be an empty line, so AtEnd tells
  // the two apart.
  pos_ = SkipLineEnd(text_, pos_ + len);
  return line;
}

std::size_t SkipLineEnd(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos;
  if (text[pos] == '\r') {
    ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    return pos;
  }
  if (text[pos] == '\n') return pos + 1;
  return pos;
}
