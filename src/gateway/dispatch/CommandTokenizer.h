// Splits a print command from the command table into the program and its
// arguments, with the table's long-standing rules:
//  - a token that starts with a double quote runs to the next double quote
//    (one is supplied at the end when missing); it is recognised only at the
//    start or directly after the single blank that ended the previous token;
//  - otherwise blanks are skipped; ";" is a token by itself; a run of other
//    characters ends before a blank or ";"; inside it "(" and "[" copy up to
//    and including the next ")" or "]", blanks included;
//  - a token longer than 258 characters is cut (and marked as cut);
//  - a run that ends at the very end of the text ends the split and is not
//    counted, so an unquoted last argument needs a trailing blank.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dispatch {

constexpr std::size_t kMaxCommandTokenLength = 258;

struct CommandToken {
  std::string text;
  bool cut = false;  // the written token was longer and lost its end
  bool operator==(const CommandToken&) const = default;
};

std::vector<CommandToken> SplitCommand(const std::string& command);

}  // namespace dispatch
