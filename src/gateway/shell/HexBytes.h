// Byte strings (mail-store entry ids) as the upper-case hex text the
// registry keeps them in.
#pragma once

#include <string>

// Two upper-case digits per byte, most significant nibble first.
std::string BytesToHex(const std::string& bytes);
// Takes digit pairs until the text or a pair ends (either case accepted).
std::string HexToBytes(const std::string& text);
