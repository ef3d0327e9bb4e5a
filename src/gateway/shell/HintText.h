// The hint panel's texts: one resource per language of sections, each
// starting with a line "[KEY]" and running to the next line that starts
// with "[". Only the lookup; which control shows which key is the page's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The lines after the first line that equals "[key]" exactly, each followed
// by CR LF, up to a line starting with "[" or the end; nullopt when no line
// equals the header. Lines may end in LF or CR LF.
std::optional<std::string> FindHintSection(std::string_view resource, std::string_view key);

// The hint of `key` in `language` ("de" or "en"; anything else English)
// from the compiled-in resources.
std::optional<std::string> HintFor(std::string_view language, std::string_view key);

}  // namespace shell
