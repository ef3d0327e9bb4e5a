// See CommandLine.h.
#include "gateway/servers/CommandLine.h"

#include <strings.h>

namespace {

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
  return {ToLowerAscii(line.substr(0, end)), std::string(SkipBlanks(line.substr(end)))};
}

std::string ParseSmtpAddress(std::string_view argument) {
  std::string bracketed;
  for (std::size_t open = argument.find('<'); open != std::string_view::npos;) {
    std::size_t close = argument.find('>', open + 1);
    if (close == std::string_view::npos) break;
    bracketed.append(argument.substr(open + 1, close - open - 1));
    open = argument.find('<', close + 1);
  }
  if (!bracketed.empty()) return bracketed;

  std::string_view rest = SkipBlanks(argument);
  if (rest.size() < 2 || strncasecmp(rest.data(), "to", 2) != 0) return {};
  rest = SkipBlanks(rest.substr(2));
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  return TrimBlanks(rest);
}
