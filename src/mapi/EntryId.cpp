// See EntryId.h.
#include "mapi/EntryId.h"

#include "mapi/PropRender.h"

// Only a PT_BINARY value with non-null bytes is copied; otherwise the identifier stays empty.
EntryId::EntryId(const mapi::SPropValue* value) {
  if (value && mapi::PROP_TYPE(value->ulPropTag) == mapi::PT_BINARY && value->Value.bin.lpb)
    bytes_.assign(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
}

EntryId::EntryId(const void* bytes, mapi::ULONG size) {
  if (bytes) bytes_.assign(static_cast<const char*>(bytes), size);
}

// Hex digits for each stored byte, in order.
std::string EntryId::Hex() const {
  return BinToHex(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
}
