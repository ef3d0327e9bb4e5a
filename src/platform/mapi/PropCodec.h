// Property values as bytes: how a store keeps them and how a property bag
// holds them in memory. Fixed-size values are their little-endian bytes,
// strings and binaries their bytes without terminator, multi-valued ones a
// 32-bit count followed by the elements (variable ones each length-prefixed).
#pragma once

#include <string>

#include "platform/mapi/MapiTypes.h"

namespace mapi {

// False for types that cannot be kept (PT_OBJECT, PT_UNSPECIFIED, unknown).
// Size of one element of a fixed-size property type (a multi-valued flag is
// ignored); 0 for variable types.
size_t FixedSize(ULONG type);

bool EncodeProp(const SPropValue& value, std::string& bytes);
// Builds `dest` (tag and value) from bytes; strings, binaries and arrays are
// allocated with MAPIAllocateMore on `parent`. MAPI_E_CORRUPT_DATA when the
// bytes do not fit the type.
HRESULT DecodeProp(ULONG tag, const std::string& bytes, void* parent, SPropValue& dest);
// Deep copy of one value into blocks allocated more on `parent`.
HRESULT PropCopyMore(SPropValue& dest, const SPropValue& src, void* parent);
// A whole array in one root block (children allocated more on it).
HRESULT CopyPropArray(ULONG count, const SPropValue* src, SPropValue** out);
// A PT_ERROR value for a missing property.
SPropValue ErrorValue(ULONG tag, SCODE code);

// UTF-16 text helpers for PT_UNICODE.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
size_t WideLength(const WCHAR* text);

}  // namespace mapi
