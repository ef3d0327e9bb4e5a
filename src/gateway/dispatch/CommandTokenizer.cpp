// See CommandTokenizer.h.
#include "gateway/dispatch/CommandTokenizer.h"

namespace dispatch {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

CommandToken MakeToken(const std::string& command, std::size_t begin, std::size_t end) {
  CommandToken token;
  // Example: a 300-character run keeps its first 258 characters and has cut set.
  token.cut = end - begin > kMaxCommandTokenLength;
  token.text = command.substr(begin, token.cut ? kMaxCommandTokenLength : end - begin);
  return token;
}

}  // namespace

std::vector<CommandToken> SplitCommand(const std::string& command) {
  std::vector<CommandToken> tokens;
  const std::size_t length = command.size();
  std::size_t pos = 0;
  while (true) {
    // Reached at the start, after ";" and directly after a token's one skipped blank; only there
    // does a quote open a quoted token, and the quotes stay in its text.
    if (pos < length && command[pos] == '"') {
      std::size_t close = command.find('"', pos + 1);
      if (close == std::string::npos) {
        // The missing closing quote comes from tokenising a copy with '"' appended; this token
        // ends the split.
        CommandToken token = MakeToken(command + '"', pos, length + 1);
        tokens.push_back(token);
        break;
      }
      tokens.push_back(MakeToken(command, pos, close + 1));
      pos = close + 1;
      continue;
    }
    while (pos < length && IsBlank(command[pos])) ++pos;
    if (pos >= length) break;
    if (command[pos] == ';') {
      tokens.push_back(CommandToken{";", false});
      ++pos;
      continue;
    }
    std::size_t begin = pos;
    while (pos < length && !IsBlank(command[pos]) && command[pos] != ';') {
      char open = command[pos];
      if (open == '(' || open == '[') {
        std::size_t close = command.find(open == '(' ? ')' : ']', pos + 1);
        // An unclosed bracket runs to the end of the text, which then ends the split.
        pos = close == std::string::npos ? length : close + 1;
      } else {
        ++pos;
      }
    }
    // Example: "prog a " gives "prog" and "a", while "prog a" gives only "prog".
    if (pos >= length) break;  // ends the text: not counted
    tokens.push_back(MakeToken(command, begin, pos));
    // Only one blank is consumed here, so a quote after two or more blanks becomes part of an
    // ordinary run.
    if (IsBlank(command[pos])) ++pos;
  }
  return tokens;
}

}  // namespace dispatch
