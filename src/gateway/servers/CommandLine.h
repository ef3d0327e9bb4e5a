// Splitting a protocol command line (SMTP and POP3 alike) and reading the
// address out of an SMTP envelope argument.
#pragma once

#include <string>
#include <string_view>

struct CommandLine {
  std::string verb;      // first blank-delimited word, lower case
  std::string argument;  // the rest after the blanks that follow the verb
};

CommandLine SplitCommandLine(std::string_view line);

// The characters between every "<" and the next ">", concatenated. Without
// any: a leading "to" (any case), blanks and one ":" are skipped and the
// rest, trimmed, is the address; anything else gives an empty address.
std::string ParseSmtpAddress(std::string_view argument);

std::string ToLowerAscii(std::string_view text);
std::string TrimBlanks(std::string_view text);

// The address in a header value such as From: "Name <a@b>" gives a@b, a
// bare "a@b (Name)" gives a@b.
std::string HeaderAddress(std::string_view value);

// The value of the first header field `name` (any case) in `header` (lines
// ending in CR LF or LF, folded lines joined); empty when there is none.
std::string HeaderFieldValue(std::string_view header, std::string_view name);
