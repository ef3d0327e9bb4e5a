// See PropMap.h.
#include "platform/mapi/PropMap.h"

#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/PropCodec.h"

namespace mapi {

StoredProp BinaryProp(ULONG tag, const std::string& bytes) { return {tag, bytes}; }
StoredProp LongProp(ULONG tag, LONG value) { return {tag, std::string(reinterpret_cast<const char*>(&value), 4)}; }
StoredProp LargeProp(ULONG tag, int64_t value) {
  return {tag, std::string(reinterpret_cast<const char*>(&value), 8)};
}
StoredProp BoolProp(ULONG tag, bool value) {
  uint16_t b = value ? 1 : 0;
  return {tag, std::string(reinterpret_cast<const char*>(&b), 2)};
}
StoredProp TextProp(ULONG tag, const std::string& text) { return {tag, text}; }

bool PutProp(PropMap& props, const SPropValue& value) {
  StoredProp stored;
  stored.tag = value.ulPropTag;
  if (PROP_TYPE(value.ulPropTag) == PT_ERROR || !EncodeProp(value, stored.bytes)) return false;
  props[PROP_ID(value.ulPropTag)] = std::move(stored);
  return true;
}

HRESULT GetProp(const StoredProp& stored, void* parent, SPropValue& dest) {
  return DecodeProp(stored.tag, stored.bytes, parent, dest);
}

namespace {

// 8-bit texts are Windows-1252; its Latin-1 part maps one to one, the rest
// of Unicode becomes '?' on the way down.
StoredProp ConvertText(const StoredProp& cell, ULONG want) {
  StoredProp out;
  out.tag = want;
  if (PROP_TYPE(want) == PT_UNICODE) {
    for (unsigned char c : cell.bytes) {
      out.bytes.push_back(static_cast<char>(c));
      out.bytes.push_back('\0');
    }
  } else {
    for (size_t i = 0; i + 1 < cell.bytes.size(); i += 2) {
      unsigned v = static_cast<unsigned char>(cell.bytes[i]) | static_cast<unsigned char>(cell.bytes[i + 1]) << 8;
      out.bytes.push_back(v < 0x100 ? static_cast<char>(v) : '?');
    }
  }
  return out;
}

bool IsTextPair(ULONG want, ULONG have) {
  ULONG a = PROP_TYPE(want), b = PROP_TYPE(have);
  return (a == PT_UNICODE && b == PT_STRING8) || (a == PT_STRING8 && b == PT_UNICODE);
}

}  // namespace

HRESULT BuildPropArray(const std::vector<ULONG>& tags, const std::vector<const StoredProp*>& cells, SPropValue** out,
                       bool* missing) {
  void* block = nullptr;
  size_t n = tags.size();
  HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (n ? n : 1)), &block);
  if (FAILED(hr)) return hr;
  auto* values = static_cast<SPropValue*>(block);
  if (missing) *missing = false;
  for (size_t i = 0; i < n; ++i) {
    const StoredProp* cell = cells[i];
    ULONG want = tags[i];
    StoredProp converted;
    if (cell && cell->tag && IsTextPair(want, cell->tag)) {
      converted = ConvertText(*cell, CHANGE_PROP_TYPE(cell->tag, PROP_TYPE(want)));
      cell = &converted;
    }
    bool typeFits = cell && cell->tag &&
                    (PROP_TYPE(want) == PT_UNSPECIFIED || PROP_TYPE(want) == PROP_TYPE(cell->tag));
    if (!typeFits) {
      values[i] = ErrorValue(want, MAPI_E_NOT_FOUND);
      if (missing) *missing = true;
      continue;
    }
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
