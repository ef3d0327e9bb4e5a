// Every operation traces itself first, as the logon's do.
#include "transport/CXPMAPIStatus.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/SpiPropTags.h"
#include "trace/TraceLine.h"
#include "transport/CXPLogon.h"
#include "transport/CXPProvider.h"
#include "transport/TransportGlobals.h"

namespace pelltrans {
namespace {

using namespace mapi;

// The properties this object knows, in the order GetProps reports them when it gets no tag list
// and the order GetPropList returns them. A requested tag is matched against these by property ID
// only.
constexpr ULONG kStatusTags[] = {PR_OBJECT_TYPE,       PR_STATUS_CODE,        PR_PROVIDER_DISPLAY,
                                 PR_PROVIDER_DLL_NAME, PR_RESOURCE_METHODS,   PR_RESOURCE_FLAGS,
                                 PR_RESOURCE_TYPE,     PR_STATUS_STRING,      PR_DISPLAY_NAME,
                                 PR_IDENTITY_DISPLAY,  PR_IDENTITY_ENTRYID,   PR_IDENTITY_SEARCH_KEY,
                                 PR_CURRENT_VERSION};
// The element count of kStatusTags, 13. It is the value count for a GetProps call without a tag
// list and the size of the GetPropList array.
constexpr ULONG kTagCount = sizeof kStatusTags / sizeof kStatusTags[0];
// FillValue reports this value unchanged as PR_STATUS_CODE.
constexpr ULONG kReportedStatus = 0x00200001;  // available, outbound active

// AllocateMore links the copy to parent, so it is freed with the caller's top-level buffer. A zero
// size still allocates one byte, so *out is a real block, and nothing is copied into it.
HRESULT CopyBytes(const void* data, ULONG size, void* parent, void** out) {
  if (HRESULT hr = AllocateMore()(size ? size : 1, parent, out); FAILED(hr)) return hr;
  if (size) std::memcpy(*out, data, size);
  return S_OK;
}

}  // namespace

// The logon gets a reference for this object's whole lifetime. section_ gets no AddRef, so the
// Release in the destructor balances the reference the caller handed over.
CXPMAPIStatus::CXPMAPIStatus(CXPLogon* logon, IProfSect* section) : logon_(logon), section_(section) {
  logon_->AddRef();
}

// The section is released and the logon is told about this object before the logon reference is
// dropped. Doing it in this order keeps logon_ alive during StatusObjectGone.
CXPMAPIStatus::~CXPMAPIStatus() {
  if (section_) section_->Release();
  logon_->StatusObjectGone(this);
  logon_->Release();
}

// All three interfaces are answered with the same pointer. Each success adds a reference that the
// caller must release.
HRESULT CXPMAPIStatus::QueryInterface(const IID& iid, void** out) {
  TraceLine("CXPMAPIStatus::QueryInterface method called");
  if (!out) return E_INVALIDARG;
  if (iid == IID_IMAPIStatus || iid == IID_IMAPIProp || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<IMAPIStatus*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// refs_ starts at 1, so the creator owns the first reference.
ULONG CXPMAPIStatus::AddRef() { return ++refs_; }

// The result of the atomic decrement is used instead of a second read of refs_, because after
// delete the object's memory must not be touched.
ULONG CXPMAPIStatus::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// No extended error text is kept for any call, so there is nothing to return.
HRESULT CXPMAPIStatus::GetLastError(HRESULT, ULONG, MAPIERROR**) {
  TraceLine("CXPMAPIStatus::GetLastError method called");
  return MAPI_E_NO_SUPPORT;
}

// No property can be written here, because SetProps is not supported. Saving therefore has nothing
// to do and simply reports success.
HRESULT CXPMAPIStatus::SaveChanges(ULONG) {
  TraceLine("CXPMAPIStatus::SaveChanges method called");
  return S_OK;
}

// The tag is always one of kStatusTags when GetProps calls this. Strings and binaries are copied
// under parent so they go with the GetProps result. MAPI_E_NOT_FOUND marks an absent value, which
// GetProps turns into a PT_ERROR entry.
HRESULT CXPMAPIStatus::FillValue(ULONG tag, SPropValue& value, void* parent) {
  value.ulPropTag = tag;
  // The copy includes the terminating NUL. For example, "XPPELL.DLL" takes 11 bytes.
  auto text = [&](const std::string& s) {
    void* copy = nullptr;
    HRESULT hr = CopyBytes(s.c_str(), static_cast<ULONG>(s.size() + 1), parent, &copy);
    if (SUCCEEDED(hr)) value.Value.lpszA = static_cast<char*>(copy);
    return hr;
  };
  // Only a PT_BINARY source is copied. An identity entry of any other type, such as an error
  // entry, reports not found.
  auto binary = [&](const SPropValue& source) {
    if (PROP_TYPE(source.ulPropTag) != PT_BINARY) return MAPI_E_NOT_FOUND;
    void* copy = nullptr;
    HRESULT hr = CopyBytes(source.Value.bin.lpb, source.Value.bin.cb, parent, &copy);
    if (SUCCEEDED(hr)) value.Value.bin = SBinary{source.Value.bin.cb, static_cast<LPBYTE>(copy)};
    return hr;
  };
  // The identity is read as at least three values: index 0 is the display string, index 1 the
  // entry ID and index 2 the search key. A null identity makes all three identity tags not found.
  const SPropValue* identity = logon_->Identity();
  switch (tag) {
    case PR_OBJECT_TYPE: value.Value.l = MAPI_STATUS; return S_OK;
    case PR_STATUS_CODE: value.Value.l = kReportedStatus; return S_OK;
    case PR_PROVIDER_DISPLAY: return text(kProviderDisplay);
    case PR_PROVIDER_DLL_NAME: return text("XPPELL.DLL");
    case PR_RESOURCE_METHODS: value.Value.l = 14; return S_OK;
    // The default is STATUS_PRIMARY_IDENTITY. The section's stored value replaces it only when the
    // section exists, the read succeeds and the returned value carries the exact PR_RESOURCE_FLAGS
    // tag rather than an error form.
    case PR_RESOURCE_FLAGS: {
      SPropValue* flags = nullptr;
      value.Value.l = STATUS_PRIMARY_IDENTITY;
      if (section_ && SUCCEEDED(HrGetOneProp(section_, PR_RESOURCE_FLAGS, &flags)) &&
          flags->ulPropTag == PR_RESOURCE_FLAGS)
        value.Value.l = flags->Value.l;
      // The buffer from HrGetOneProp is freed whichever value was used.
      FreeBuffer()(flags);
      return S_OK;
    }
    case PR_RESOURCE_TYPE: value.Value.l = MAPI_TRANSPORT_PROVIDER; return S_OK;
    // An empty status string still allocates one byte for its terminating NUL.
    case PR_STATUS_STRING: return text("");
    // The name is the provider display text followed by the host in parentheses. For example, with
    // the server host gw1 it ends in " (gw1)".
    case PR_DISPLAY_NAME: return text(std::string(kProviderDisplay) + " (" + logon_->ServerHost() + ")");
    case PR_IDENTITY_DISPLAY:
      // Only an 8-bit string is copied as the display name. Any other type, including an error
      // entry, reports not found.
      if (!identity || PROP_TYPE(identity[0].ulPropTag) != PT_STRING8) return MAPI_E_NOT_FOUND;
      return text(identity[0].Value.lpszA);
    case PR_IDENTITY_ENTRYID: return identity ? binary(identity[1]) : MAPI_E_NOT_FOUND;
    case PR_IDENTITY_SEARCH_KEY: return identity ? binary(identity[2]) : MAPI_E_NOT_FOUND;
    // This puts 1 in both 32-bit halves, giving 0x0000000100000001.
    case PR_CURRENT_VERSION: value.Value.li = (int64_t{1} << 32) | 1; return S_OK;
    // GetProps never reaches this case, because it passes only known tags. A direct call with any
    // other tag does.
    default: return MAPI_E_NOT_FOUND;
  }
}

// One AllocateBuffer block holds the value array, and every string and binary hangs off it, so the
// caller frees the whole result with one FreeBuffer. Unknown or failing entries become PT_ERROR
// entries. The call then returns MAPI_W_ERRORS_RETURNED but still sets count and values.
HRESULT CXPMAPIStatus::GetProps(const SPropTagArray* tags, ULONG, ULONG* count, SPropValue** values) {
  TraceLine("CXPMAPIStatus::GetProps method called");
  if (!count || !values) return E_INVALIDARG;
  const ULONG n = tags ? tags->cValues : kTagCount;
  void* block = nullptr;
  // At least one element is allocated, so a tag list with cValues 0 still gets a real buffer back.
  if (HRESULT hr = AllocateBuffer()(static_cast<ULONG>(sizeof(SPropValue) * (n ? n : 1)), &block); FAILED(hr))
    return hr;
  auto* out = static_cast<SPropValue*>(block);
  // Zeroing gives every entry a defined state before FillValue or the error branch writes it.
  std::memset(out, 0, sizeof(SPropValue) * n);
  bool errors = false;
  for (ULONG i = 0; i < n; ++i) {
    ULONG wanted = tags ? tags->aulPropTag[i] : kStatusTags[i];
    ULONG known = 0;
    // Only the property ID is compared. A request for a known ID with another type is served with
    // the known tag, and the returned entry carries that known tag, not the requested one.
    for (ULONG tag : kStatusTags)
      if (PROP_ID(tag) == PROP_ID(wanted)) known = tag;
    HRESULT hr = known ? FillValue(known, out[i], block) : MAPI_E_NOT_FOUND;
    if (FAILED(hr)) {
      // The error entry keeps the requested property ID with type PT_ERROR, and the failing
      // HRESULT as its value.
      out[i].ulPropTag = CHANGE_PROP_TYPE(wanted, PT_ERROR);
      out[i].Value.err = hr;
      errors = true;
    }
  }
  *count = n;
  *values = out;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// The flags are ignored. The result is a copy of kStatusTags in one buffer, which the caller
// frees.
HRESULT CXPMAPIStatus::GetPropList(ULONG, SPropTagArray** tags) {
  TraceLine("CXPMAPIStatus::GetPropList method called");
  if (!tags) return E_INVALIDARG;
  void* block = nullptr;
  if (HRESULT hr = AllocateBuffer()(static_cast<ULONG>(CbNewSPropTagArray(kTagCount)), &block); FAILED(hr)) return hr;
  auto* list = static_cast<SPropTagArray*>(block);
  list->cValues = kTagCount;
  std::memcpy(list->aulPropTag, kStatusTags, sizeof kStatusTags);
  *tags = list;
  return S_OK;
}

// The properties cannot be opened as objects.
HRESULT CXPMAPIStatus::OpenProperty(ULONG, const IID*, ULONG, ULONG, IUnknown**) {
  TraceLine("CXPMAPIStatus::OpenProperty method called");
  return MAPI_E_NO_SUPPORT;
}

// The status properties are read-only.
HRESULT CXPMAPIStatus::SetProps(ULONG, const SPropValue*, SPropProblemArray**) {
  TraceLine("CXPMAPIStatus::SetProps method called");
  return MAPI_E_NO_SUPPORT;
}

// Nothing can be deleted, because the properties are fixed.
HRESULT CXPMAPIStatus::DeleteProps(const SPropTagArray*, SPropProblemArray**) {
  TraceLine("CXPMAPIStatus::DeleteProps method called");
  return MAPI_E_NO_SUPPORT;
}

// There are no named properties on this object.
HRESULT CXPMAPIStatus::GetNamesFromIDs(SPropTagArray**, const GUID*, ULONG, ULONG*, MAPINAMEID***) {
  TraceLine("CXPMAPIStatus::GetNamesFromIDs method called");
  return MAPI_E_NO_SUPPORT;
}

// There are no named properties to map to IDs.
HRESULT CXPMAPIStatus::GetIDsFromNames(ULONG, MAPINAMEID**, ULONG, SPropTagArray**) {
  TraceLine("CXPMAPIStatus::GetIDsFromNames method called");
  return MAPI_E_NO_SUPPORT;
}

// No state check is offered.
HRESULT CXPMAPIStatus::ValidateState(ULONG_PTR, ULONG) {
  TraceLine("CXPMAPIStatus::ValidateState method called");
  return MAPI_E_NO_SUPPORT;
}

// Passwords are not changed through the status object.
HRESULT CXPMAPIStatus::ChangePassword(const char*, const char*, ULONG) {
  TraceLine("CXPMAPIStatus::ChangePassword method called");
  return MAPI_E_NO_SUPPORT;
}

// Queues are not flushed on request.
HRESULT CXPMAPIStatus::FlushQueues(ULONG_PTR, ULONG, const void*, ULONG) {
  TraceLine("CXPMAPIStatus::FlushQueues method called");
  return MAPI_E_NO_SUPPORT;
}

// The service section is opened afresh through the logon's support object; section_ is not used.
// The call reads the transport properties and, unless read-only is asked, writes the present ones
// back. It then refreshes the logon's server host and its status row. The form itself is not shown
// here.
HRESULT CXPMAPIStatus::SettingsDialog(ULONG_PTR, ULONG flags) {
  TraceLine("CXPMAPIStatus::SettingsDialog method called");
  IProfSect* section = nullptr;
  if (HRESULT hr = OpenServiceProfileSection(logon_->Support(), &section); FAILED(hr)) return hr;
  ULONG count = 0;
  SPropValue* values = nullptr;
  HRESULT hr = section->GetProps(TransportPropTags(), 0, &count, &values);
  // The low bit of flags is taken as the read-only request. When it is set, the read result is
  // returned and nothing is written.
  constexpr ULONG kReadOnly = 0x1;
  if (SUCCEEDED(hr) && !(flags & kReadOnly)) {
    // Error entries are left out so SetProps sees only real values. The entries in present are
    // shallow copies that point into values, which is freed only at the end.
    std::vector<SPropValue> present;
    for (ULONG i = 0; i < count; ++i)
      if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) present.push_back(values[i]);
    hr = section->SetProps(static_cast<ULONG>(present.size()), present.data(), nullptr);
    if (SUCCEEDED(hr)) {
      // The server is taken after WithDefaults, so the logon's host, and with it PR_DISPLAY_NAME,
      // is set even when the server entry was missing.
      TransportSettings stored = SettingsFromProps(values, count);
      logon_->SetServerHost(WithDefaults(stored).server);
      // The status row is rewritten so the changed display name appears there.
      hr = logon_->InitializeStatusRow(STATUSROW_UPDATE);
    }
  }
  // After a successful open, the section is released and the read buffer freed on every path, and
  // hr carries the first failure.
  section->Release();
  FreeBuffer()(values);
  return hr;
}

}  // namespace pelltrans
