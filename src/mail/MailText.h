// Small byte-string helpers shared by the mail parser and composer: blanks,
// trimming and ASCII case folding (mail bytes are never converted otherwise).
#pragma once

#include <string>
#include <string_view>

namespace mailtext {

// Space, tab, CR and LF: what the mail headers treat as blank.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimLeft(std::string_view s);
std::string_view TrimRight(std::string_view s);
std::string_view Trim(std::string_view s);
std::string Lower(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool HasHighByte(std::string_view s);
// 0-15 for a hex digit of either case, -1 otherwise.
int HexValue(char c);

}  // namespace mailtext
