// See CopyPropValue.h.
#include "mapi/CopyPropValue.h"

#include <cstring>

#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/PropCodec.h"
#include "trace/TraceLine.h"

using namespace mapi;

namespace {

// Allocates one dependent block according to the parent rule.
class BlockSource {
 public:
  explicit BlockSource(void* parent) : parent_(parent) {}
  // With a null parent, the first allocation becomes the parent, so every later block is chained
  // to it and freeing the first frees them all. The size is narrowed to ULONG.
  HRESULT Get(size_t size, void** out) {
    auto n = static_cast<ULONG>(size);
    if (parent_ == kOwnBlocks) return MAPIAllocateBuffer(n, out);
    if (parent_) return MAPIAllocateMore(n, parent_, out);
    HRESULT hr = MAPIAllocateBuffer(n, out);
    if (SUCCEEDED(hr)) parent_ = *out;  // the first block carries the others
    return hr;
  }

 private:
  void* parent_;
};

HRESULT CopyBytes(BlockSource& blocks, const void* src, size_t size, void** out) {
  // A zero size still allocates one byte, so an empty value gets a pointer of its own; nothing is
  // copied in that case.
  HRESULT hr = blocks.Get(size ? size : 1, out);
  if (SUCCEEDED(hr) && size) std::memcpy(*out, src, size);
  return hr;
}

// Gives the bytes per element of each multi-value array; string arrays hold pointers. Scalars and
// unlisted types give 0, and then only the scalar part is copied.
size_t ElementSize(ULONG type) {
  switch (type) {
    case PT_MV_I2: return 2;
    case PT_MV_LONG:
    case PT_MV_R4: return 4;
    case PT_MV_DOUBLE:
    case PT_MV_CURRENCY:
    case PT_MV_APPTIME:
    case PT_MV_I8:
    case PT_MV_SYSTIME: return 8;
    case PT_MV_CLSID: return 16;
    case PT_MV_STRING8:
    case PT_MV_UNICODE: return sizeof(void*);
    case PT_MV_BINARY: return sizeof(SBinary);
    default: return 0;
  }
}

}  // namespace

HRESULT CopyPropValue(const SPropValue* value, void* parent, SPropValue* dest) {
  if (!value || !dest) return MAPI_E_INVALID_PARAMETER;
  *dest = *value;
  BlockSource blocks(parent);
  const PV& v = value->Value;
  ULONG type = PROP_TYPE(value->ulPropTag);
  void* block = nullptr;
  switch (type) {
    case PT_STRING8:
      if (!v.lpszA) return S_OK;
      if (HRESULT hr = CopyBytes(blocks, v.lpszA, std::strlen(v.lpszA) + 1, &block); FAILED(hr)) return hr;
      dest->Value.lpszA = static_cast<char*>(block);
      return S_OK;
    case PT_UNICODE:
      if (!v.lpszW) return S_OK;
      // Counts UTF-16 units including the terminator, at 2 bytes each; for example, "ab" takes 6
      // bytes.
      if (HRESULT hr = CopyBytes(blocks, v.lpszW, (WideLength(v.lpszW) + 1) * 2, &block); FAILED(hr)) return hr;
      dest->Value.lpszW = static_cast<WCHAR*>(block);
      return S_OK;
    case PT_CLSID:
      if (!v.lpguid) return S_OK;
      if (HRESULT hr = CopyBytes(blocks, v.lpguid, 16, &block); FAILED(hr)) return hr;
      dest->Value.lpguid = static_cast<GUID*>(block);
      return S_OK;
    case PT_BINARY:
      if (HRESULT hr = CopyBytes(blocks, v.bin.lpb, v.bin.cb, &block); FAILED(hr)) return hr;
      dest->Value.bin.lpb = static_cast<LPBYTE>(block);
      return S_OK;
    default: break;
  }
  size_t element = ElementSize(type);
  if (!element) return S_OK;  // scalar part only
  ULONG count = v.MVl.cValues;
  // The copied array at first holds the source's element pointers. For string and binary arrays,
  // the loop below replaces each one with its own copy.
  if (HRESULT hr = CopyBytes(blocks, v.MVl.lpl, element * count, &block); FAILED(hr)) return hr;
  dest->Value.MVl.lpl = static_cast<LONG*>(block);
  for (ULONG i = 0; i < count; ++i) {
    void* item = nullptr;
    if (type == PT_MV_STRING8) {
      const char* s = v.MVszA.lppszA[i];
      // A null string element becomes an empty string in the copy.
      if (HRESULT hr = CopyBytes(blocks, s ? s : "", s ? std::strlen(s) + 1 : 1, &item); FAILED(hr)) return hr;
      dest->Value.MVszA.lppszA[i] = static_cast<char*>(item);
    } else if (type == PT_MV_UNICODE) {
      const WCHAR* s = v.MVszW.lppszW[i];
      static const WCHAR kEmpty[1] = {0};
      if (!s) s = kEmpty;
      if (HRESULT hr = CopyBytes(blocks, s, (WideLength(s) + 1) * 2, &item); FAILED(hr)) return hr;
      dest->Value.MVszW.lppszW[i] = static_cast<WCHAR*>(item);
    } else if (type == PT_MV_BINARY) {
      const SBinary& b = v.MVbin.lpbin[i];
      if (HRESULT hr = CopyBytes(blocks, b.lpb, b.cb, &item); FAILED(hr)) return hr;
      dest->Value.MVbin.lpbin[i].lpb = static_cast<LPBYTE>(item);
    }
  }
  return S_OK;
}

SingleTagBuffer::~SingleTagBuffer() { MAPIFreeBuffer(block_); }

bool SingleTagBuffer::Allocate(ULONG tag) {
  // `block_` is cleared before the new allocation, so on failure Get() returns null instead of the
  // freed block.
  MAPIFreeBuffer(block_);
  block_ = nullptr;
  void* block = nullptr;
  if (FAILED(MAPIAllocateBuffer(16, &block))) {
    TraceLine("Fatal: MAPI Memory failed, program will probably abort");
    return false;
  }
  block_ = static_cast<ULONG*>(block);
  // The first word holds the tag, as the original lays the buffer out.
  std::memcpy(block_, &tag, sizeof tag);
  return true;
}
