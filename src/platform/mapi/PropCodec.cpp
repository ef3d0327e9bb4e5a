// See PropCodec.h for the byte layout; the host is little-endian as the
// stored layout is.
#include "platform/mapi/PropCodec.h"

#include <cstring>

#include "platform/mapi/MapiMemory.h"

namespace mapi {
namespace {

// Writes little-endian: 0x01020304 is appended as 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Reads four bytes starting at at, lowest first. The caller must ensure at+4 lies within in.
uint32_t GetU32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  return v;
}


// The multi-value flag is ignored, so single and multi-valued strings and binaries both count as
// variable-length.
bool IsVariable(ULONG type) {
  ULONG base = type & ~MV_FLAG;
  return base == PT_STRING8 || base == PT_UNICODE || base == PT_BINARY;
}

// Address of a single value's bytes inside the union (host is little-endian).
const void* ScalarAddress(const SPropValue& v) {
  // A GUID is held by pointer in the union, so its bytes are reached through that pointer. Other
  // fixed types sit at the start of the union.
  if (PROP_TYPE(v.ulPropTag) == PT_CLSID) return v.Value.lpguid;
  return &v.Value;
}

// Text pointers and SBinary fields become raw bytes, and a null pointer gives an empty string.
// Wide text takes its character count times two bytes, with no terminator.
std::string ElementBytes(ULONG base, const void* element) {
  switch (base) {
    case PT_STRING8: {
      const char* s = *static_cast<char* const*>(element);
      return s ? std::string(s) : std::string();
    }
    case PT_UNICODE: {
      const WCHAR* s = *static_cast<WCHAR* const*>(element);
      return s ? std::string(reinterpret_cast<const char*>(s), WideLength(s) * 2) : std::string();
    }
    case PT_BINARY: {
      const SBinary* b = static_cast<const SBinary*>(element);
      return b->lpb ? std::string(reinterpret_cast<const char*>(b->lpb), b->cb) : std::string();
    }
  }
  return {};
}

// Writes one variable element from bytes into the slot at `element`.
HRESULT PlaceElement(ULONG base, const char* data, size_t n, void* parent, void* element) {
  // extra leaves room after the data: one byte for 8-bit text, two for wide text, none for binary.
  void* block = nullptr;
  size_t extra = base == PT_STRING8 ? 1 : base == PT_UNICODE ? 2 : 0;
  // Wide text must be whole two-byte units, and the checks below refuse an embedded zero unit.
  // Bytes 41 00 00 00 fail at the second unit.
  if (base == PT_UNICODE && n % 2) return MAPI_E_CORRUPT_DATA;
  // A terminator inside a text would cut it short when read back.
  if (base == PT_STRING8 && std::memchr(data, 0, n)) return MAPI_E_CORRUPT_DATA;
  if (base == PT_UNICODE)
    for (size_t i = 0; i < n; i += 2)
      if (!data[i] && !data[i + 1]) return MAPI_E_CORRUPT_DATA;
  // The element is allocated onto parent, so it is freed together with whatever block parent
  // belongs to.
  HRESULT hr = MAPIAllocateMore(static_cast<ULONG>(n + extra), parent, &block);
  if (FAILED(hr)) return hr;
  if (n) std::memcpy(block, data, n);
  if (base == PT_BINARY) {
    auto* b = static_cast<SBinary*>(element);
    b->cb = static_cast<ULONG>(n);
    b->lpb = static_cast<LPBYTE>(block);
  } else {
    *static_cast<void**>(element) = block;  // terminator zeroed by the allocator
  }
  return S_OK;
}

// Gives the bytes one element takes in a multi-valued array: an SBinary, a text pointer, or the
// fixed size. 0 marks a type that cannot be an array here.
size_t ElementSlotSize(ULONG base) {
  if (base == PT_BINARY) return sizeof(SBinary);
  if (base == PT_STRING8 || base == PT_UNICODE) return sizeof(void*);
  return FixedSize(base);
}

}  // namespace

// Gives the stored width of a fixed-size type. 0 means variable-length or unsupported, and callers
// use that to pick a branch.
size_t FixedSize(ULONG type) {
  switch (type & ~MV_FLAG) {
    case PT_I2:
    case PT_BOOLEAN: return 2;
    case PT_LONG:
    case PT_R4:
    case PT_ERROR: return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME: return 8;
    case PT_CLSID: return 16;
    default: return 0;
  }
}

// Counts units up to the zero terminator; text must not be null.
size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Single fixed values are their raw bytes; single texts and binaries are their bare bytes with no
// length; PT_NULL is empty. Multi-valued ones are a four-byte count, then per element either its
// fixed bytes or a four-byte length and its bytes, so two LONGs encode as 12 bytes. On false, out
// is empty.
bool EncodeProp(const SPropValue& v, std::string& out) {
  out.clear();
  ULONG type = PROP_TYPE(v.ulPropTag);
  ULONG base = type & ~MV_FLAG;
  if (type == PT_NULL) return true;
  if (!(type & MV_FLAG)) {
    if (size_t n = FixedSize(type)) {
      if (type == PT_CLSID && !v.Value.lpguid) return false;
      out.assign(static_cast<const char*>(ScalarAddress(v)), n);
      return true;
    }
    if (IsVariable(type)) {
      out = ElementBytes(type, type == PT_BINARY ? static_cast<const void*>(&v.Value.bin) : &v.Value.lpszA);
      return true;
    }
    return false;
  }
  // Every multi-valued array has the same shape: a count, then a pointer.
  ULONG count = v.Value.MVl.cValues;
  const char* elements = reinterpret_cast<const char*>(v.Value.MVl.lpl);
  size_t slot = ElementSlotSize(base);
  if (!slot) return false;
  // A nonzero count needs an array to read from.
  if (count && !elements) return false;
  PutU32(out, count);
  for (ULONG i = 0; i < count; ++i) {
    const char* element = elements + i * slot;
    if (IsVariable(base)) {
      std::string bytes = ElementBytes(base, element);
      PutU32(out, static_cast<uint32_t>(bytes.size()));
      out += bytes;
    } else {
      out.append(element, slot);
    }
  }
  return true;
}

// dest is zeroed and tagged first, so a failure still leaves a value with the right tag. Every
// allocation is made onto parent.
HRESULT DecodeProp(ULONG tag, const std::string& bytes, void* parent, SPropValue& dest) {
  std::memset(&dest, 0, sizeof dest);
  dest.ulPropTag = tag;
  ULONG type = PROP_TYPE(tag);
  ULONG base = type & ~MV_FLAG;
  if (type == PT_NULL) return S_OK;
  if (!(type & MV_FLAG)) {
    if (size_t n = FixedSize(type)) {
      // Fixed values must be exactly their width.
      if (bytes.size() != n) return MAPI_E_CORRUPT_DATA;
      if (type == PT_CLSID) {
        void* block = nullptr;
        HRESULT hr = MAPIAllocateMore(16, parent, &block);
        if (FAILED(hr)) return hr;
        std::memcpy(block, bytes.data(), 16);
        dest.Value.lpguid = static_cast<GUID*>(block);
      } else {
        std::memcpy(&dest.Value, bytes.data(), n);
      }
      return S_OK;
    }
    if (IsVariable(type))
      return PlaceElement(type, bytes.data(), bytes.size(), parent,
                          type == PT_BINARY ? static_cast<void*>(&dest.Value.bin) : &dest.Value.lpszA);
    return MAPI_E_INVALID_TYPE;
  }
  size_t slot = ElementSlotSize(base);
  // A type with no slot size is invalid; otherwise, fewer than four bytes cannot hold the count.
  if (!slot || bytes.size() < 4) return slot ? MAPI_E_CORRUPT_DATA : MAPI_E_INVALID_TYPE;
  uint32_t count = GetU32(bytes, 0);
  // Each element needs at least four bytes (its length prefix, for variable types) or its slot,
  // which bounds the count before allocating. 12 bytes of multi-valued LONG allow at most (12-4)/4
  // = 2 elements.
  if (count > (bytes.size() - 4) / (IsVariable(base) ? 4 : slot)) return MAPI_E_CORRUPT_DATA;
  void* array = nullptr;
  HRESULT hr = MAPIAllocateMore(static_cast<ULONG>(slot * count), parent, &array);
  if (FAILED(hr)) return hr;
  dest.Value.MVl.cValues = count;
  dest.Value.MVl.lpl = static_cast<LONG*>(array);
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    char* element = static_cast<char*>(array) + i * slot;
    if (IsVariable(base)) {
      // Both length checks subtract from the size rather than adding to at, so a huge length
      // cannot wrap past the end.
      if (bytes.size() - at < 4) return MAPI_E_CORRUPT_DATA;
      uint32_t n = GetU32(bytes, at);
      at += 4;
      if (bytes.size() - at < n) return MAPI_E_CORRUPT_DATA;
      hr = PlaceElement(base, bytes.data() + at, n, parent, element);
      if (FAILED(hr)) return hr;
      at += n;
    } else {
      std::memcpy(element, bytes.data() + at, slot);
      at += slot;
    }
  }
  // Trailing bytes after the last element mean the layout does not match the count.
  return at == bytes.size() ? S_OK : MAPI_E_CORRUPT_DATA;
}

// Makes a deep copy by encoding then decoding, so every pointer in dest refers to memory chained
// to parent. Errors, objects, unspecified types and anything EncodeProp refuses are copied as the
// bare union, sharing any pointers with src.
HRESULT PropCopyMore(SPropValue& dest, const SPropValue& src, void* parent) {
  ULONG type = PROP_TYPE(src.ulPropTag);
  std::string bytes;
  if (type == PT_ERROR || type == PT_OBJECT || type == PT_UNSPECIFIED || !EncodeProp(src, bytes)) {
    dest = src;  // scalar part only
    return S_OK;
  }
  return DecodeProp(src.ulPropTag, bytes, parent, dest);
}

// At least one slot is allocated, so a zero count still returns a buffer. Each value's data is
// chained to that block, and on failure the block is freed and out is left untouched.
HRESULT CopyPropArray(ULONG count, const SPropValue* src, SPropValue** out) {
  void* block = nullptr;
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (count ? count : 1)), &block);
  if (FAILED(hr)) return hr;
  auto* values = static_cast<SPropValue*>(block);
  for (ULONG i = 0; i < count; ++i) {
    hr = PropCopyMore(values[i], src[i], block);
    if (FAILED(hr)) {
      MAPIFreeBuffer(block);
      return hr;
    }
  }
  *out = values;
  return S_OK;
}

// Keeps the property id, switches the type to PT_ERROR, and stores the code as the value.
SPropValue ErrorValue(ULONG tag, SCODE code) {
  SPropValue v{};
  v.ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
  v.Value.err = code;
  return v;
}

// The lead byte picks the sequence length, 1 to 4. An invalid lead byte, or a sequence cut off by
// the end, becomes U+FFFD and consumes one byte. Code points above U+FFFF split into a surrogate
// pair, so U+1F600 becomes D83D DE00.
std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<uint8_t>(text[i]);
    uint32_t cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; len = 4; }
    else { cp = 0xFFFD; len = 1; }
    if (i + len > text.size()) { cp = 0xFFFD; len = 1; }
    else for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// A high surrogate followed by a low one is joined into one code point, while a lone surrogate is
// written as a three-byte sequence. U+00E9 becomes C3 A9.
std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) { out.push_back(static_cast<char>(0xC0 | cp >> 6)); out.push_back(static_cast<char>(0x80 | (cp & 0x3F))); }
    else if (cp < 0x10000) { out.push_back(static_cast<char>(0xE0 | cp >> 12)); out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F))); out.push_back(static_cast<char>(0x80 | (cp & 0x3F))); }
    else { out.push_back(static_cast<char>(0xF0 | cp >> 18)); out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F))); out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F))); out.push_back(static_cast<char>(0x80 | (cp & 0x3F))); }
  }
  return out;
}

}  // namespace mapi
