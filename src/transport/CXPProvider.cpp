// TransportLogon reads the six properties from the service's section; a
// missing port means the service was never configured.
#include "transport/CXPProvider.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/ProfileSection.h"
#include "platform/mapi/SpiPropTags.h"
#include "trace/TraceLine.h"
#include "transport/ConfigForm.h"
#include "transport/CXPLogon.h"
#include "transport/TransportGlobals.h"

namespace pelltrans {

using namespace mapi;

// The open takes two steps. The provider's own section, opened with a null UID, holds
// PR_SERVICE_UID, which names the service whose section is then opened. The first section is
// released as soon as it has been read, and the UID buffer is freed on both paths.
HRESULT OpenServiceProfileSection(IMAPISupport* support, IProfSect** section) {
  IProfSect* own = nullptr;
  if (HRESULT hr = support->OpenProfileSection(nullptr, 0, &own); FAILED(hr)) return hr;
  SPropValue* uid = nullptr;
  HRESULT hr = HrGetOneProp(own, PR_SERVICE_UID, &uid);
  own->Release();
  // A failed read, a wrong tag or a size other than a MAPIUID all give E_FAIL instead of the
  // read's own result.
  if (FAILED(hr) || uid->ulPropTag != PR_SERVICE_UID || uid->Value.bin.cb != sizeof(MAPIUID)) {
    FreeBuffer()(uid);
    return E_FAIL;
  }
  MAPIUID service = GuidFromBytes(uid->Value.bin.lpb);
  FreeBuffer()(uid);
  return support->OpenProfileSection(&service, MAPI_MODIFY, section);
}

namespace {

// The settings a GetProps result lacks, by the form's names.
std::string MissingSettings(const SPropValue* values, ULONG count) {
  // One name per transport property, in the form's order, so the list of missing settings reads in
  // the order the user fills the form.
  static const std::pair<ULONG, const char*> kNames[] = {
      {PR_PELL_SERVER, "server"},
      {PR_PELL_PORT, "port"},
      {PR_PELL_USER, "user name"},
      {PR_PELL_PASSWORD, "password"},
      {PR_PELL_REPLY_ADDRESS, "your e-mail address"},
      {PR_PELL_FAX_MAILBOX, "e-mail address of the fax mailbox"}};
  std::string missing;
  // A setting is listed when the result holds its tag in PT_ERROR form. For example, error entries
  // for the port and the password give "port, password".
  for (const auto& [tag, name] : kNames)
    for (ULONG i = 0; i < count; ++i)
      if (values[i].ulPropTag == CHANGE_PROP_TYPE(tag, PT_ERROR))
        missing += (missing.empty() ? "" : ", ") + std::string(name);
  return missing;
}

// Tells the caller what the service lacks; the text goes with the error
// code, since a spooler that logs on without a dialog has no other way to
// learn it.
HRESULT Unconfigured(const std::string& missing, MAPIERROR** error) {
  TraceLine("CXPProvider::TransportLogon: not configured, missing: %s", missing.c_str());
  // Without an out pointer only the code is returned. The trace above still records the list.
  if (!error) return MAPI_E_UNCONFIGURED;
  const std::string text = "the service has no " + missing + " stored; configure the service";
  const std::string component = kProviderDisplay;
  void* block = nullptr;
  // Every allocation failure still returns MAPI_E_UNCONFIGURED. If the block fails, *error stays
  // as the caller left it. If a string copy fails, that field stays null through MAPIERROR{}.
  if (FAILED(AllocateBuffer()(static_cast<ULONG>(sizeof(MAPIERROR)), &block))) return MAPI_E_UNCONFIGURED;
  auto* info = static_cast<MAPIERROR*>(block);
  *info = MAPIERROR{};
  void* copy = nullptr;
  // Both strings hang off the error block, so one FreeBuffer releases all of it.
  if (SUCCEEDED(AllocateMore()(static_cast<ULONG>(text.size() + 1), block, &copy))) {
    std::memcpy(copy, text.c_str(), text.size() + 1);
    info->lpszError = static_cast<char*>(copy);
  }
  if (SUCCEEDED(AllocateMore()(static_cast<ULONG>(component.size() + 1), block, &copy))) {
    std::memcpy(copy, component.c_str(), component.size() + 1);
    info->lpszComponent = static_cast<char*>(copy);
  }
  *error = info;
  return MAPI_E_UNCONFIGURED;
}

}  // namespace

// Only IXPProvider and IUnknown are answered. Each success adds a reference.
HRESULT CXPProvider::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_INVALIDARG;
  if (iid == IID_IXPProvider || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<IXPProvider*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CXPProvider::AddRef() { return ++refs_; }

ULONG CXPProvider::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Shutdown has no state to close, and the flags are left unchanged.
HRESULT CXPProvider::Shutdown(ULONG*) { return S_OK; }

HRESULT CXPProvider::TransportLogon(IMAPISupport* support, ULONG_PTR uiParam, const char*, ULONG* flags,
                                    MAPIERROR** error, IXPLogon** logon) {
  TraceLine("CXPProvider::TransportLogon method called");
  if (!support || !flags || !logon) {
    // The original shows a warning box and goes on; there is nothing to go on with.
    TraceLine("Parameter validation failed for method called by MAPI! %s", __FILE__);
    return E_INVALIDARG;
  }
  // The out values are cleared before any later failure return, so the caller never sees stale
  // pointers.
  if (error) *error = nullptr;
  *logon = nullptr;
  // Logons on this provider run one at a time, so the form and the section writes of two logons
  // never interleave.
  std::lock_guard<std::mutex> lock(mutex_);
  IProfSect* section = nullptr;
  if (HRESULT hr = OpenServiceProfileSection(support, &section); FAILED(hr)) return hr;
  ULONG count = 0;
  SPropValue* values = nullptr;
  HRESULT hr = section->GetProps(TransportPropTags(), 0, &count, &values);
  // Every return after the read goes through finish, which releases the section and frees the read
  // buffer.
  auto finish = [&](HRESULT result) {
    section->Release();
    FreeBuffer()(values);
    return result;
  };
  if (FAILED(hr)) return finish(hr);
  const bool mayAsk = !(*flags & LOGON_NO_DIALOG);
  // uiParam is taken as the console window for the terminal form. A null window makes
  // ShowConfigForm return kCancel.
  const auto* window = reinterpret_cast<const ConsoleWindow*>(uiParam);
  TransportSettings settings = SettingsFromProps(values, count);
  // The warning means at least one of the requested properties is absent.
  if (hr == MAPI_W_ERRORS_RETURNED) {
    bool portMissing = false;
    for (ULONG i = 0; i < count; ++i)
      portMissing = portMissing || values[i].ulPropTag == CHANGE_PROP_TYPE(PR_PELL_PORT, PT_ERROR);
    // When the port is absent, the form is only shown, and only if dialogs are allowed. The logon
    // then fails as unconfigured, with the list of missing settings.
    if (portMissing) {
      TraceLine("CXPProvider::TransportLogon: Where are the provider properties?");
      if (mayAsk) {
        TransportSettings shown = WithDefaults(settings);
        ShowConfigForm(window, shown, false);
      }
      return finish(Unconfigured(MissingSettings(values, count), error));
    }
    // Other missing settings also fail as unconfigured when no dialog is allowed.
    if (!mayAsk) {
      TraceLine("CXPProvider::TransportLogon: UI not allowed but it is needed");
      return finish(Unconfigured(MissingSettings(values, count), error));
    }
    TransportSettings shown = WithDefaults(settings);
    // Cancel returns the warning code, and no logon is created.
    if (ShowConfigForm(window, shown, false) != FormResult::kOk) return finish(MAPI_W_ERRORS_RETURNED);
    SPropValue stored[kPropCount]{};
    // StoreSettings fills all kPropCount entries, and SetProps writes them together. A failure in
    // either ends the logon without a logon object.
    if (HRESULT storeResult = StoreSettings(shown, stored, values); FAILED(storeResult)) return finish(storeResult);
    if (HRESULT written = section->SetProps(kPropCount, stored, nullptr); FAILED(written)) return finish(written);
    // The entered values replace the ones read for the logon created below.
    settings = shown;
  }
  // The nothrow new turns an allocation failure into E_OUTOFMEMORY instead of an exception through
  // the MAPI call.
  auto* created = new (std::nothrow) CXPLogon(instance_, support, WithDefaults(settings));
  if (!created) {
    TraceLine("CXPProvider::TransportLogon: Failed to allocate new CXPLogon object");
    return finish(E_OUTOFMEMORY);
  }
  // The identity is set before the status row is written. A failure in either releases the new
  // logon, so *logon stays null.
  hr = created->SetIdentityProps();
  if (SUCCEEDED(hr)) hr = created->InitializeStatusRow(STATUSROW_UPDATE);
  if (FAILED(hr)) {
    created->Release();
    return finish(hr);
  }
  *logon = created;
  return finish(S_OK);
}

}  // namespace pelltrans
