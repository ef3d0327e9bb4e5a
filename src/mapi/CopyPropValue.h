// Deep copy of one property value into MAPI memory, and the 16-byte tag
// buffer the wrapper hands to single-property calls.
#pragma once

#include "platform/mapi/MapiTypes.h"

// Each dependent block allocated on its own (MAPIAllocateBuffer).
inline void* const kOwnBlocks = reinterpret_cast<void*>(-1);

// `parent` null: the first block allocated becomes the parent of the rest;
// kOwnBlocks: every block on its own; otherwise blocks are allocated more on
// `parent`. Types without dependent data copy only the scalar part.
mapi::HRESULT CopyPropValue(const mapi::SPropValue* value, void* parent, mapi::SPropValue* dest);

class SingleTagBuffer {
 public:
  SingleTagBuffer() = default;
  explicit SingleTagBuffer(mapi::ULONG tag) { Allocate(tag); }
  ~SingleTagBuffer();
  SingleTagBuffer(const SingleTagBuffer&) = delete;
  SingleTagBuffer& operator=(const SingleTagBuffer&) = delete;

  // A fresh 16-byte block holding `tag` as its first word; the previous block
  // is freed. False (after the message "Fatal: MAPI Memory failed, program
  // will probably abort" to the error log) when no memory was had.
  bool Allocate(mapi::ULONG tag);
  const mapi::ULONG* Get() const { return block_; }

 private:
  mapi::ULONG* block_ = nullptr;
};
