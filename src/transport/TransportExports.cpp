// The library's four exports with C linkage; nothing else is exported (see
// the version script beside this file).
#include <dlfcn.h>

#include <cstdio>
#include <new>

#include "mail/MailVariant.h"
#include "platform/mapi/MapiSpi.h"
#include "trace/TraceLine.h"
#include "transport/CXPProvider.h"
#include "transport/RegisterService.h"
#include "transport/ServiceEntry.h"
#include "transport/TransportGlobals.h"

using namespace mapi;

namespace {

// The path this library was loaded from, so the service list names it.
std::string OwnPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnPath), &info) && info.dli_fname) return info.dli_fname;
  return {};
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT XPProviderInit(void* instance, void*, ALLOCATEBUFFER* allocateBuffer,
                                                              ALLOCATEMORE* allocateMore, FREEBUFFER* freeBuffer,
                                                              ULONG, ULONG mapiVersion, ULONG* providerVersion,
                                                              IXPProvider** provider) {
  TraceLine("XPProviderInit function called");
  if (providerVersion) *providerVersion = CURRENT_SPI_VERSION;
  if (mapiVersion < CURRENT_SPI_VERSION) return MAPI_E_VERSION;
  if (!provider) return E_INVALIDARG;
  SelectMailVariant(MailVariant::Transport);
  pelltrans::TransportGlobals& globals = pelltrans::Globals();
  globals.instance = instance;
  globals.allocateBuffer = allocateBuffer;
  globals.allocateMore = allocateMore;
  globals.freeBuffer = freeBuffer;
  *provider = new (std::nothrow) pelltrans::CXPProvider(instance);
  return *provider ? S_OK : E_OUTOFMEMORY;
}

__attribute__((visibility("default"))) ULONG WizardEntry(void*, char**, void**, void*, void*) {
  TraceLine("WizardEntry called");
  return 0;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  pelltrans::RegisterService("IDR_INF", OwnPath(), [](const std::string& text) {
    // The message box of the original: the one line a user sees.
    std::fprintf(stderr, "%s\n", text.c_str());
  });
  return S_OK;
}

__attribute__((visibility("default"))) HRESULT ServiceEntry(void* instance, void*, IMAPISupport* support,
                                                            ULONG_PTR uiParam, ULONG flags, ULONG context,
                                                            ULONG cValues, SPropValue* values, IProviderAdmin* admin,
                                                            MAPIERROR**) {
  return pelltrans::ServiceEntryImpl(instance, support, uiParam, flags, context, cValues, values, admin);
}

}  // extern "C"
