// The transport's status object (IMAPIStatus): read-only properties about
// the transport and its identity, and the settings request.
#pragma once

#include <atomic>

#include "platform/mapi/MapiSpi.h"

namespace pelltrans {

class CXPLogon;

// This is the status object of one logon, which it keeps alive by a reference and notifies when it
// is destroyed. Only the property reads and SettingsDialog do work. The other IMAPIStatus
// operations report MAPI_E_NO_SUPPORT, except SaveChanges, which succeeds with nothing to do.
class CXPMAPIStatus : public mapi::IMAPIStatus {
 public:
  // Takes over the reference on `section` (the provider's, read-only).
  CXPMAPIStatus(CXPLogon* logon, mapi::IProfSect* section);

  mapi::HRESULT QueryInterface(const mapi::IID& iid, void** out) override;
  mapi::ULONG AddRef() override;
  mapi::ULONG Release() override;
  mapi::HRESULT GetLastError(mapi::HRESULT hr, mapi::ULONG flags, mapi::MAPIERROR** error) override;
  mapi::HRESULT SaveChanges(mapi::ULONG flags) override;
  mapi::HRESULT GetProps(const mapi::SPropTagArray* tags, mapi::ULONG flags, mapi::ULONG* count,
                         mapi::SPropValue** values) override;
  mapi::HRESULT GetPropList(mapi::ULONG flags, mapi::SPropTagArray** tags) override;
  mapi::HRESULT OpenProperty(mapi::ULONG tag, const mapi::IID* iid, mapi::ULONG interfaceOptions, mapi::ULONG flags,
                             mapi::IUnknown** out) override;
  mapi::HRESULT SetProps(mapi::ULONG count, const mapi::SPropValue* values,
                         mapi::SPropProblemArray** problems) override;
  mapi::HRESULT DeleteProps(const mapi::SPropTagArray* tags, mapi::SPropProblemArray** problems) override;
  mapi::HRESULT GetNamesFromIDs(mapi::SPropTagArray** tags, const mapi::GUID* set, mapi::ULONG flags,
                                mapi::ULONG* count, mapi::MAPINAMEID*** names) override;
  mapi::HRESULT GetIDsFromNames(mapi::ULONG count, mapi::MAPINAMEID** names, mapi::ULONG flags,
                                mapi::SPropTagArray** tags) override;
  mapi::HRESULT ValidateState(mapi::ULONG_PTR uiParam, mapi::ULONG flags) override;
  mapi::HRESULT SettingsDialog(mapi::ULONG_PTR uiParam, mapi::ULONG flags) override;
  mapi::HRESULT ChangePassword(const char* oldPassword, const char* newPassword, mapi::ULONG flags) override;
  mapi::HRESULT FlushQueues(mapi::ULONG_PTR uiParam, mapi::ULONG cbTargetTransport, const void* targetTransport,
                            mapi::ULONG flags) override;

 private:
  // The destructor is private, so the object ends only when Release reaches zero and must be
  // created with new.
  ~CXPMAPIStatus() override;
  // Fills the value of one tag from kStatusTags, allocating any data under parent. Only GetProps
  // calls it.
  mapi::HRESULT FillValue(mapi::ULONG tag, mapi::SPropValue& value, void* parent);

  // Starts at 1: whoever creates the object holds the first reference and must Release it.
  std::atomic<mapi::ULONG> refs_{1};
  // A reference taken in the constructor and dropped in the destructor. The logon also supplies
  // the identity, the server host and the support object.
  CXPLogon* logon_;
  // May be null. FillValue then reports the default resource flags.
  mapi::IProfSect* section_;
};

}  // namespace pelltrans
