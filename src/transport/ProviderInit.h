// MAPI's provider entry: keeps the memory routines and creates the provider.
#pragma once

#include "platform/mapi/MapiSpi.h"

namespace pelltrans {

// MAPI_E_VERSION for a subsystem older than this provider's SPI version,
// which is reported in `providerVersion` in every case.
mapi::HRESULT ProviderInit(void* instance, void* malloc, mapi::ALLOCATEBUFFER* allocateBuffer,
                           mapi::ALLOCATEMORE* allocateMore, mapi::FREEBUFFER* freeBuffer, mapi::ULONG flags,
                           mapi::ULONG mapiVersion, mapi::ULONG* providerVersion, mapi::IXPProvider** provider);

}  // namespace pelltrans
