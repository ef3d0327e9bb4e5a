// A property tag array of a fixed size on the stack, laid out as
// SPropTagArray (MAPI's SizedSPropTagArray).
#pragma once

#include <initializer_list>

#include "platform/mapi/MapiTypes.h"

namespace mapi {

template <ULONG N>
struct SizedTagArray {
  ULONG cValues = N;
  ULONG aulPropTag[N];
  SizedTagArray(std::initializer_list<ULONG> tags) {
    ULONG i = 0;
    for (ULONG tag : tags)
      if (i < N) aulPropTag[i++] = tag;
  }
  const SPropTagArray* get() const { return reinterpret_cast<const SPropTagArray*>(this); }
};

}  // namespace mapi
