// See SafeFileName.h.
#include "gateway/dispatch/SafeFileName.h"

#include <cctype>

std::string SafeFileNamePiece(std::string_view text, std::size_t maxLength) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    bool keep = u >= 0x80 || std::isalnum(u) || std::string_view("-_+=@.,~").find(c) != std::string_view::npos;
    char next = keep ? c : '_';
    if (next == '.' && out.empty()) continue;  // no hidden files, no "."/".."
    out.push_back(next);
    if (out.size() >= maxLength) break;
  }
  // A trailing run of dots would still read as ".." on its own line of a listing.
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out.empty() ? "_" : out;
}
