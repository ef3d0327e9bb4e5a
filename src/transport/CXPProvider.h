// The provider object MAPI asks for logons (IXPProvider).
#pragma once

#include <atomic>
#include <mutex>

#include "platform/mapi/MapiSpi.h"

namespace pelltrans {

class CXPProvider : public mapi::IXPProvider {
 public:
  explicit CXPProvider(void* instance) : instance_(instance) {}

  mapi::HRESULT QueryInterface(const mapi::IID& iid, void** out) override;
  mapi::ULONG AddRef() override;
  mapi::ULONG Release() override;
  mapi::HRESULT Shutdown(mapi::ULONG* flags) override;
  // Reads the six profile properties (asking for them in the form when they
  // are missing and the flags allow it) and creates the logon.
  mapi::HRESULT TransportLogon(mapi::IMAPISupport* support, mapi::ULONG_PTR uiParam, const char* profileName,
                               mapi::ULONG* flags, mapi::MAPIERROR** error, mapi::IXPLogon** logon) override;

 private:
  ~CXPProvider() override = default;
  std::atomic<mapi::ULONG> refs_{1};
  std::mutex mutex_;
  void* instance_;
};

// Opens the provider's section, reads PR_SERVICE_UID from it and opens the
// service's section with MAPI_MODIFY. E_FAIL without PR_SERVICE_UID.
mapi::HRESULT OpenServiceProfileSection(mapi::IMAPISupport* support, mapi::IProfSect** section);

}  // namespace pelltrans
