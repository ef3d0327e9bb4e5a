// One pass over the text; the last line gets a CR LF even without one.
#include "mail/SmtpDataEncoder.h"

std::string EncodeSmtpData(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  std::size_t i = 0;
  bool lineStart = true;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      while (i < text.size() && text[i] == '\r') ++i;
      if (c == '\n' || (i < text.size() && text[i] == '\n')) ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
    ++i;
  }
  if (!lineStart) out += "\r\n";
  return out;
}
