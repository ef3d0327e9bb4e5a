// The store keeps 8-bit texts in Windows-1252, as the system's texts are;
// the terminal speaks UTF-8.
#pragma once

#include <string>

namespace mailclient {

// Characters without a Windows-1252 form become '?'.
std::string Utf8ToCp1252(const std::string& utf8);
std::string Cp1252ToUtf8(const std::string& text);

}  // namespace mailclient
