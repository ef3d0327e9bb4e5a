// 8-bit text of a Windows code page turned into the store's Unicode
// encoding (UTF-16LE), for streams that say in which code page their 8-bit
// strings are (a TNEF stream's attOemCodepage, a message's code page).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mapi {

// The code page the store's own 8-bit strings are in: text in it needs
// no conversion.
constexpr uint32_t kStoreCodePage = 1252;

// `bytes` as UTF-16LE; nullopt when the code page is not known here.
// Bytes that are no character of the code page become U+FFFD, so nothing
// around them is lost.
std::optional<std::string> Utf16FromCodePage(uint32_t codePage, std::string_view bytes);

}  // namespace mapi
