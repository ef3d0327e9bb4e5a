// Texts for the browser: the gateway's own texts and what comes out of mails
// are 8-bit Windows-1252 where they are not UTF-8; the web page needs UTF-8.
#pragma once

#include <string>

namespace shell {

// `text` unchanged when it is valid UTF-8, else read as Windows-1252 and
// converted (bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D, unassigned there, map to
// the C1 control of the same number, as ISO-8859-1 does).
std::string DisplayText(const std::string& text);

}  // namespace shell
