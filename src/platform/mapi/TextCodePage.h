// 8-bit text of a Windows code page turned into the store's Unicode
// encoding (UTF-16LE), for streams that say in which code page their 8-bit
// strings are (a TNEF stream's attOemCodepage, a message's code page).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mapi/PropMap.h"

namespace mapi {

// The code page the store's own 8-bit strings are in: text in it needs
// no conversion.
constexpr uint32_t kStoreCodePage = 1252;

// `bytes` as UTF-16LE; nullopt when the code page is not known here.
// Bytes that are no character of the code page become U+FFFD, so nothing
// around them is lost.
std::optional<std::string> Utf16FromCodePage(uint32_t codePage, std::string_view bytes);

// An 8-bit text value (PT_STRING8 or PT_MV_STRING8) in `codePage` made
// Unicode (PT_UNICODE, PT_MV_UNICODE), so it reads right in either width,
// unless that is the store's own code page (or ASCII). Other types, code
// pages not known here and malformed lists stay as they are.
void TextToStoreCodePage(StoredProp& value, uint32_t codePage);

}  // namespace mapi
