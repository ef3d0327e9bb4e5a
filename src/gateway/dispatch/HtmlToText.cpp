// See HtmlToText.h.
#include "gateway/dispatch/HtmlToText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

constexpr std::size_t kMaxNameKept = 99;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Reads from `pos` (just after the opening character) up to `end`; returns the
// lower-cased name (at most 99 characters kept) and whether `end` was found.
bool ReadUntil(std::string_view html, std::size_t& pos, char end, std::string& name) {
  name.clear();
  while (pos < html.size()) {
    char c = html[pos++];
    if (c == end) return true;
    if (name.size() < kMaxNameKept) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return false;
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  std::size_t body = Lower(html).find("<body>");
  if (body == std::string::npos) return {};
  std::string out;
  bool lastWasBlank = false;  // a blank written by the white-space rule or by &nbsp;
  std::string name;
  for (std::size_t pos = body + 6; pos < html.size();) {
    char c = html[pos++];
    if (c == '\r' || c == '\n' || c == ' ') {
      if (!lastWasBlank) out.push_back(' ');
      lastWasBlank = true;
      continue;
    }
    // Only something written ends a blank run; an ignored tag or entity does not.
    if (c == '&') {
      if (!ReadUntil(html, pos, ';', name)) break;
      if (name == "nbsp") {
        out.push_back(' ');
        lastWasBlank = true;
      } else if (!name.empty() && name[0] == '#') {
        out.push_back(static_cast<char>(std::atoi(name.c_str() + 1)));
        lastWasBlank = false;
      }
    } else if (c == '<') {
      if (!ReadUntil(html, pos, '>', name)) break;
      if (name == "br" || name == "/p") {
        out += "\r\n";
        lastWasBlank = false;
      }
    } else {
      out.push_back(c);
      lastWasBlank = false;
    }
  }
  return out;
}
