// The library's four exports with C linkage; nothing else is exported (see
// the version script beside this file).
#include <dlfcn.h>

#include <cstdio>

#include "platform/mapi/MapiSpi.h"
#include "trace/TraceLine.h"
#include "transport/CXPProvider.h"
#include "transport/ProviderInit.h"
#include "transport/RegisterService.h"
#include "transport/ServiceEntry.h"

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

__attribute__((visibility("default"))) HRESULT XPProviderInit(void* instance, void* malloc,
                                                              ALLOCATEBUFFER* allocateBuffer,
                                                              ALLOCATEMORE* allocateMore, FREEBUFFER* freeBuffer,
                                                              ULONG flags, ULONG mapiVersion, ULONG* providerVersion,
                                                              IXPProvider** provider) {
  return pelltrans::ProviderInit(instance, malloc, allocateBuffer, allocateMore, freeBuffer, flags, mapiVersion,
                                 providerVersion, provider);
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
