// Splitting an SMTP command line and reading the address out of its argument.
#pragma once

#include <string>
#include <string_view>

struct SmtpCommandLine {
  std::string verb;      // first blank-delimited word, lower case
  std::string argument;  // the rest after the blanks that follow the verb
};

SmtpCommandLine SplitSmtpCommand(std::string_view line);

// The characters between every "<" and the next ">", concatenated. Without
// any: a leading "to" (any case), blanks and one ":" are skipped and the
// rest, trimmed, is the address; anything else gives an empty address.
std::string ParseSmtpAddress(std::string_view argument);

std::string ToLowerAscii(std::string_view text);
std::string TrimBlanks(std::string_view text);
