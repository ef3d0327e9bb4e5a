// Ownership of blocks MAPI hands out: freed with MAPIFreeBuffer.
#pragma once

#include <memory>

#include "platform/mapi/MapiMemory.h"

struct MapiBufferFree {
  void operator()(void* block) const { mapi::MAPIFreeBuffer(block); }
};
template <class T>
using MapiBuffer = std::unique_ptr<T, MapiBufferFree>;

struct RowSetFree {
  void operator()(mapi::SRowSet* rows) const { mapi::FreeProws(rows); }
};
using RowSetBuffer = std::unique_ptr<mapi::SRowSet, RowSetFree>;
