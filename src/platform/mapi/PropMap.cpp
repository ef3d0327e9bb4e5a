// See PropMap.h.
#include "platform/mapi/PropMap.h"

#include <cstring>

#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/PropCodec.h"

namespace mapi {

StoredProp BinaryProp(ULONG tag, const std::string& bytes) { return {tag, bytes}; }
// The value's raw 4 bytes (or 8 in LargeProp) are taken as its encoding, the fixed-size layout
// PropCodec.h describes.
StoredProp LongProp(ULONG tag, LONG value) { return {tag, std::string(reinterpret_cast<const char*>(&value), 4)}; }
StoredProp LargeProp(ULONG tag, int64_t value) {
  return {tag, std::string(reinterpret_cast<const char*>(&value), 8)};
}
StoredProp BoolProp(ULONG tag, bool value) {
  // A boolean is kept as a 16-bit value, 1 or 0, so its encoding is always two bytes.
  uint16_t b = value ? 1 : 0;
  return {tag, std::string(reinterpret_cast<const char*>(&b), 2)};
}
// The text is stored as given, without a terminator; no conversion between 8-bit and UTF-16 is
// done here.
StoredProp TextProp(ULONG tag, const std::string& text) { return {tag, text}; }

uint64_t ValueSize(const StoredProp& stored) { return stored.large ? stored.large->Size() : stored.bytes.size(); }

// Only reading the file can fail; a value held in memory is copied out and always succeeds.
bool ValueBytes(const StoredProp& stored, std::string& out) {
  if (!stored.large) {
    out = stored.bytes;
    return true;
  }
  return stored.large->ReadAll(out);
}

void KeepLargeOutOfMemory(StoredProp& stored) {
  // Only binaries of at least kLargeValueSize bytes move; other types and smaller values keep
  // their bytes in memory.
  if (PROP_TYPE(stored.tag) != PT_BINARY || stored.bytes.size() < kLargeValueSize) return;
  if (auto large = LargeValue::FromBytes(stored.bytes)) {
    stored.large = std::move(large);
    // Swapping with an empty string releases the buffer's capacity, which clear() would keep.
    std::string().swap(stored.bytes);
  }
}

bool PutProp(PropMap& props, const SPropValue& value) {
  StoredProp stored;
  stored.tag = value.ulPropTag;
  // A large binary with data skips EncodeProp and goes into a file directly; if the file cannot be
  // made, it falls through to the ordinary encoded path below.
  if (PROP_TYPE(value.ulPropTag) == PT_BINARY && value.Value.bin.cb >= kLargeValueSize && value.Value.bin.lpb) {
    // Straight to the file: no second copy in memory on the way.
    stored.large = LargeValue::FromBytes(
        std::string_view(reinterpret_cast<const char*>(value.Value.bin.lpb), value.Value.bin.cb));
    if (stored.large) {
      props[PROP_ID(value.ulPropTag)] = std::move(stored);
      return true;
    }
  }
  // PT_ERROR values and any type EncodeProp rejects are refused; otherwise an existing entry for
  // the same id is replaced, whatever its former type.
  if (PROP_TYPE(value.ulPropTag) == PT_ERROR || !EncodeProp(value, stored.bytes)) return false;
  props[PROP_ID(value.ulPropTag)] = std::move(stored);
  return true;
}

HRESULT GetProp(const StoredProp& stored, void* parent, SPropValue& dest) {
  // Values in memory go through the codec; a file-backed value is PT_BINARY, so its bytes are read
  // straight into one block.
  if (!stored.large) return DecodeProp(stored.tag, stored.bytes, parent, dest);
  std::memset(&dest, 0, sizeof dest);
  dest.ulPropTag = stored.tag;
  uint64_t size = stored.large->Size();
  // Refuses sizes that could not be given in the 32-bit cb field.
  if (size > 0xFFFFFFF0u) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* block = nullptr;
  // A zero-size value still allocates one byte, so lpb is non-null even when cb is 0.
  if (HRESULT hr = MAPIAllocateMore(static_cast<ULONG>(size ? size : 1), parent, &block); FAILED(hr)) return hr;
  if (!stored.large->ReadAt(0, block, static_cast<size_t>(size))) return MAPI_E_DISK_ERROR;
  dest.Value.bin.cb = static_cast<ULONG>(size);
  dest.Value.bin.lpb = static_cast<BYTE*>(block);
  return S_OK;
}

namespace {

// 0x80..0x9F of Windows-1252; the five bytes it leaves undefined keep
// their own code point (as Windows maps them), so any byte round-trips.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Reverse of the table lookup in ConvertText: ASCII and 0xA0..0xFF map to themselves, a code point
// found in the table to its byte, and anything else to '?'.
char Cp1252Byte(unsigned v) {
  if (v < 0x80 || (v >= 0xA0 && v < 0x100)) return static_cast<char>(v);
  for (unsigned i = 0; i < 32; ++i)
    if (kCp1252High[i] == v) return static_cast<char>(0x80 + i);
  return '?';
}

// 8-bit texts are Windows-1252; what Unicode has beyond it becomes '?' on
// the way down.
StoredProp ConvertText(const StoredProp& cell, ULONG want) {
  StoredProp out;
  out.tag = want;
  if (PROP_TYPE(want) == PT_UNICODE) {
    for (unsigned char c : cell.bytes) {
      // Each byte becomes one little-endian UTF-16 unit; only bytes 0x80..0x9F go through the
      // table.
      char16_t v = c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c;
      out.bytes.push_back(static_cast<char>(v & 0xFF));
      out.bytes.push_back(static_cast<char>(v >> 8));
    }
  } else {
    // Reads little-endian pairs, so a trailing odd byte is dropped; each unit is converted alone,
    // so both halves of a surrogate pair become '?'.
    for (size_t i = 0; i + 1 < cell.bytes.size(); i += 2)
      out.bytes.push_back(
          Cp1252Byte(static_cast<unsigned char>(cell.bytes[i]) | static_cast<unsigned char>(cell.bytes[i + 1]) << 8));
  }
  return out;
}

// Only the 8-bit and Unicode string types convert into each other; any other type mismatch ends as
// not found.
bool IsTextPair(ULONG want, ULONG have) {
  ULONG a = PROP_TYPE(want), b = PROP_TYPE(have);
  return (a == PT_UNICODE && b == PT_STRING8) || (a == PT_STRING8 && b == PT_UNICODE);
}

}  // namespace

HRESULT BuildPropArray(const std::vector<ULONG>& tags, const std::vector<const StoredProp*>& cells, SPropValue** out,
                       bool* missing) {
  void* block = nullptr;
  size_t n = tags.size();
  // One root block holds all n entries, at least one so the allocation is never zero-sized;
  // decoded data is allocated more on it, so one MAPIFreeBuffer frees everything.
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (n ? n : 1)), &block);
  if (FAILED(hr)) return hr;
  auto* values = static_cast<SPropValue*>(block);
  if (missing) *missing = false;
  for (size_t i = 0; i < n; ++i) {
    const StoredProp* cell = cells[i];
    ULONG want = tags[i];
    StoredProp converted;
    // A string asked for in the other string type is converted into a temporary first, so the type
    // check below passes; converted lives until the end of the iteration, past GetProp.
    if (cell && cell->tag && IsTextPair(want, cell->tag)) {
      converted = ConvertText(*cell, CHANGE_PROP_TYPE(cell->tag, PROP_TYPE(want)));
      cell = &converted;
    }
    // PT_UNSPECIFIED accepts whatever type is stored; a null cell or a cell with tag 0 counts as
    // missing.
    bool typeFits = cell && cell->tag &&
                    (PROP_TYPE(want) == PT_UNSPECIFIED || PROP_TYPE(want) == PROP_TYPE(cell->tag));
    if (!typeFits) {
      values[i] = ErrorValue(want, MAPI_E_NOT_FOUND);
      if (missing) *missing = true;
      continue;
    }
    // A decode failure becomes a PT_ERROR entry carrying that code, while the array as a whole
    // still succeeds.
    hr = GetProp(*cell, block, values[i]);
    if (FAILED(hr)) {
      values[i] = ErrorValue(want, hr);
      if (missing) *missing = true;
    }
  }
  *out = values;
  return S_OK;
}

}  // namespace mapi
