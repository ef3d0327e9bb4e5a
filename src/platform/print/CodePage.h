// Bytes in a Windows code page to code points (Windows-1252 by its own
// table, the others through iconv). Undecodable bytes become U+FFFD, so
// nothing around them is lost.
#pragma once

#include <string_view>

#include <string>

namespace print {

std::u32string DecodeCodePage(std::string_view bytes, int codePage);
// The code page of an RTF \fcharset value; 0 when the charset names none.
int CodePageOfCharset(int charset);

}  // namespace print
