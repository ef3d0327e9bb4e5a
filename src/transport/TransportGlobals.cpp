// See TransportGlobals.h.
#include "transport/TransportGlobals.h"

#include "platform/mapi/MapiMemory.h"

namespace pelltrans {

// One instance for the whole process, built on the first call.
TransportGlobals& Globals() {
  static TransportGlobals globals;
  return globals;
}

// Without a stored routine the library's own MAPI routine serves; the two functions below follow
// the same rule.
mapi::ALLOCATEBUFFER* AllocateBuffer() {
  return Globals().allocateBuffer ? Globals().allocateBuffer : &mapi::MAPIAllocateBuffer;
}
mapi::ALLOCATEMORE* AllocateMore() { return Globals().allocateMore ? Globals().allocateMore : &mapi::MAPIAllocateMore; }
mapi::FREEBUFFER* FreeBuffer() { return Globals().freeBuffer ? Globals().freeBuffer : &mapi::MAPIFreeBuffer; }

}  // namespace pelltrans
