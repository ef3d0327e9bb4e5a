// See CommandLine.h.
#include "gateway/servers/CommandLine.h"

#include <strings.h>

namespace {

// Only space and tab count as blanks; CR and LF do not, so a trailing "\r" left on a line stays
// part of its last word or argument.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string TrimBlanks(std::string_view text) {
  text = SkipBlanks(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

CommandLine SplitCommandLine(std::string_view line) {
  line = SkipBlanks(line);
  std::size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  // Only blanks before the argument are dropped, so "  MAIL  FROM:<a@b> " gives verb "mail" and
  // argument "FROM:<a@b> " with its trailing blank kept.
  return {ToLowerAscii(line.substr(0, end)), std::string(SkipBlanks(line.substr(end)))};
}

std::string ParseSmtpAddress(std::string_view argument) {
  std::string bracketed;
  // Every "<...>" pair is appended in order, so "<a@b> <c@d>" gives "a@bc@d"; a "<" with no later
  // ">" ends the scan.
  for (std::size_t open = argument.find('<'); open != std::string_view::npos;) {
    std::size_t close = argument.find('>', open + 1);
    if (close == std::string_view::npos) break;
    bracketed.append(argument.substr(open + 1, close - open - 1));
    open = argument.find('<', close + 1);
  }
  if (!bracketed.empty()) return bracketed;

  // Reached when no pair held any characters: "to: a@b " gives "a@b" after skipping "to", the
  // blanks and one ":", while "FROM:x" gives an empty address.
  std::string_view rest = SkipBlanks(argument);
  if (rest.size() < 2 || strncasecmp(rest.data(), "to", 2) != 0) return {};
  rest = SkipBlanks(rest.substr(2));
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  return TrimBlanks(rest);
}

std::string HeaderAddress(std::string_view value) {
  std::size_t open = value.find('<');
  if (open != std::string_view::npos) {
    std::size_t close = value.find('>', open + 1);
    // Only the first "<" is used, so "Name <a@b>" gives "a@b".
    if (close != std::string_view::npos) return TrimBlanks(value.substr(open + 1, close - open - 1));
  }
  std::size_t comment = value.find('(');
  // With no "(", find returns npos and substr keeps the whole value, so "a@b" stays "a@b" and "a@b
  // (Name)" gives "a@b".
  return TrimBlanks(value.substr(0, comment));
}

std::string HeaderFieldValue(std::string_view header, std::string_view name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find('\n', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(at, end - at);
    at = end + 1;
    // The name must be followed directly by ':', compared case-insensitively, so "subject:"
    // matches "Subject" but "Subject :" does not.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string value(line.substr(name.size() + 1));
      // RFC 5322 2.2.3: a line that starts with a blank continues the field.
      while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) {
        std::size_t next = header.find('\n', at);
        if (next == std::string_view::npos) next = header.size();
        value += header.substr(at, next - at);
        at = next + 1;
      }
      // CRs are removed only after the folded lines are joined, so each continuation's leading
      // blank stays inside the value and the final trim drops only the outer blanks.
      std::erase(value, '\r');
      return TrimBlanks(value);
    }
  }
  return {};
}
