// The settings keep 8-bit Windows-1252 texts; browsers and terminals send
// UTF-8. This converts on the way in; DisplayText converts on the way out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// `utf8` as Windows-1252; nullopt when it is not valid UTF-8 or holds a
// character that Windows-1252 lacks (it would be lost on saving).
std::optional<std::string> Windows1252FromUtf8(std::string_view utf8);

}  // namespace shell
