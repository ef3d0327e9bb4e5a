// Each call replaces the stored routines; the provider lives until its last
// release.
#include "transport/ProviderInit.h"

#include <new>

#include "mail/MailVariant.h"
#include "trace/TraceLine.h"
#include "transport/CXPProvider.h"
#include "transport/TransportGlobals.h"

namespace pelltrans {

using namespace mapi;

HRESULT ProviderInit(void* instance, void*, ALLOCATEBUFFER* allocateBuffer, ALLOCATEMORE* allocateMore,
                     FREEBUFFER* freeBuffer, ULONG, ULONG mapiVersion, ULONG* providerVersion,
                     IXPProvider** provider) {
  TraceLine("XPProviderInit function called");
  if (providerVersion) *providerVersion = CURRENT_SPI_VERSION;
  if (mapiVersion < CURRENT_SPI_VERSION) return MAPI_E_VERSION;
  if (!provider) return E_INVALIDARG;
  // The mail model writes the transport's header lines in this library.
  SelectMailVariant(MailVariant::Transport);
  TransportGlobals& globals = Globals();
  globals.instance = instance;
  globals.allocateBuffer = allocateBuffer;
  globals.allocateMore = allocateMore;
  globals.freeBuffer = freeBuffer;
  *provider = new (std::nothrow) CXPProvider(instance);
  return *provider ? S_OK : E_OUTOFMEMORY;
}

}  // namespace pelltrans
