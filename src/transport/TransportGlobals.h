// What XPProviderInit leaves for the whole library: the module handle and
// the memory routines MAPI passed (each call replaces them).
#pragma once

#include "platform/mapi/MapiSpi.h"

namespace pelltrans {

struct TransportGlobals {
  void* instance = nullptr;
  mapi::ALLOCATEBUFFER* allocateBuffer = nullptr;
  mapi::ALLOCATEMORE* allocateMore = nullptr;
  mapi::FREEBUFFER* freeBuffer = nullptr;
};

TransportGlobals& Globals();
// The routines to use: the stored ones, or the library's own before any
// XPProviderInit (profile administration calls ServiceEntry first).
mapi::ALLOCATEBUFFER* AllocateBuffer();
mapi::ALLOCATEMORE* AllocateMore();
mapi::FREEBUFFER* FreeBuffer();

}  // namespace pelltrans
