// Properties held in memory as tag and encoded bytes (see PropCodec.h), keyed
// by property id: what a message, attachment or folder carries between loads
// and saves, and what a table row is made of.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/LargeValue.h"
#include "platform/mapi/MapiTypes.h"

namespace mapi {

struct StoredProp {
  ULONG tag = 0;  // 0: no value
  std::string bytes;
  // A large binary value lives here instead of in `bytes` (which is empty).
  std::shared_ptr<const LargeValue> large = nullptr;
};

using PropMap = std::map<ULONG, StoredProp>;  // property id -> value
using TableRow = std::vector<StoredProp>;     // one cell per column

// Encoded values built directly.
StoredProp BinaryProp(ULONG tag, const std::string& bytes);
StoredProp LongProp(ULONG tag, LONG value);
StoredProp LargeProp(ULONG tag, int64_t value);
StoredProp BoolProp(ULONG tag, bool value);
StoredProp TextProp(ULONG tag, const std::string& text);

// The value's length in bytes, wherever it lives.
uint64_t ValueSize(const StoredProp& stored);
// The value's bytes in memory; false when its temporary file cannot be read.
bool ValueBytes(const StoredProp& stored, std::string& out);
// Moves a large binary value out of memory into a temporary file; one that
// cannot be moved (no space) simply stays in memory.
void KeepLargeOutOfMemory(StoredProp& stored);

// Sets one value; false when its type cannot be kept.
bool PutProp(PropMap& props, const SPropValue& value);
// Decodes `stored` into `dest` with blocks allocated more on `parent`; asked
// with a PT_UNSPECIFIED tag the stored type is given.
HRESULT GetProp(const StoredProp& stored, void* parent, SPropValue& dest);
// One SPropValue array in its own root block for the given cells, with
// PT_ERROR/MAPI_E_NOT_FOUND for missing ones; `tags` gives the column tags.
HRESULT BuildPropArray(const std::vector<ULONG>& tags, const std::vector<const StoredProp*>& cells,
                       SPropValue** out, bool* missing);

}  // namespace mapi
