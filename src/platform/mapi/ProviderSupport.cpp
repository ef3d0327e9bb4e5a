// A status row is kept under the provider's own section UID, so a second
// logon of the same provider replaces its row instead of adding one.
#include "platform/mapi/ProviderSupport.h"

#include "platform/mapi/EntryIds.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/ProfileSection.h"
#include "platform/mapi/PropMap.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/SpiPropTags.h"
#include "platform/mapi/TransportStatusRows.h"

namespace mapi {

ProviderSupport::ProviderSupport(std::string profile, std::string ownSection)
    : profile_(std::move(profile)), ownSection_(std::move(ownSection)) {}

HRESULT ProviderSupport::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  // The caller gets its own reference, which it must Release.
  if (iid == IID_IUnknown || iid == IID_IMAPISupport) {
    AddRef();
    *out = static_cast<IMAPISupport*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// No extended error text is kept, so the out-pointer is nulled and the call still succeeds.
HRESULT ProviderSupport::GetLastError(HRESULT, ULONG, MAPIERROR** error) {
  if (error) *error = nullptr;
  return S_OK;
}

HRESULT ProviderSupport::GetMemAllocRoutines(ALLOCATEBUFFER** allocateBuffer, ALLOCATEMORE** allocateMore,
                                             FREEBUFFER** freeBuffer) {
  if (allocateBuffer) *allocateBuffer = &MAPIAllocateBuffer;
  if (allocateMore) *allocateMore = &MAPIAllocateMore;
  if (freeBuffer) *freeBuffer = &MAPIFreeBuffer;
  return S_OK;
}

// A nonzero count with no array is rejected. A column PutProp cannot take fails the whole call,
// and nothing is published.
HRESULT ProviderSupport::ModifyStatusRow(ULONG count, const SPropValue* columns, ULONG flags) {
  if (count && !columns) return MAPI_E_INVALID_PARAMETER;
  PropMap row;
  for (ULONG i = 0; i < count; ++i)
    if (!PutProp(row, columns[i])) return MAPI_E_INVALID_PARAMETER;
  // Set after the loop, so any resource type the provider passed is overwritten.
  row[PROP_ID(PR_RESOURCE_TYPE)] = LongProp(PR_RESOURCE_TYPE, MAPI_TRANSPORT_PROVIDER);
  PublishStatusRow(profile_, ownSection_, row, (flags & STATUSROW_UPDATE) != 0);
  return S_OK;
}

HRESULT ProviderSupport::OpenProfileSection(const MAPIUID* uid, ULONG flags, IProfSect** section) {
  // A given UID is turned into its hex text to name the section; a null one opens this provider's
  // own section.
  return OpenProfileSectionObject(profile_, uid ? SectionUidText(*uid) : ownSection_, flags, section);
}

HRESULT ProviderSupport::SpoolerNotify(ULONG flags, void*) {
  // Flags accumulate across calls and nothing here clears them; the data pointer is ignored.
  notifyFlags_ |= flags;
  return S_OK;
}

HRESULT ProviderSupport::CreateOneOff(const char* name, const char* addressType, const char* address, ULONG flags,
                                      ULONG* cbEntryId, void** entryId) {
  if (!name || !addressType || !address) return MAPI_E_INVALID_PARAMETER;
  // Qualified with the namespace so the call reaches the free function, not this member again.
  return mapi::CreateOneOff(name, addressType, address, flags, cbEntryId, entryId);
}

HRESULT ProviderSupport::StatusRecips(IMessage*, const ADRLIST* recipients) {
  if (!recipients) return MAPI_E_INVALID_PARAMETER;
  // Each row yields exactly one report, even when it carries none of the four properties. String
  // properties with a null pointer are skipped.
  for (ULONG r = 0; r < recipients->cRows; ++r) {
    const SRow& row = recipients->aRow[r];
    RecipientReport report;
    for (ULONG i = 0; i < row.cValues; ++i) {
      const SPropValue& v = row.lpProps[i];
      if (v.ulPropTag == PR_ROWID) report.rowId = v.Value.l;
      if (v.ulPropTag == PR_ADDRTYPE && v.Value.lpszA) report.addressType = v.Value.lpszA;
      if (v.ulPropTag == PR_EMAIL_ADDRESS && v.Value.lpszA) report.address = v.Value.lpszA;
      if (v.ulPropTag == PR_REPORT_TEXT && v.Value.lpszA) report.reportText = v.Value.lpszA;
    }
    reports_.push_back(std::move(report));
  }
  return S_OK;
}

std::vector<RecipientReport> ProviderSupport::TakeReports() {
  std::vector<RecipientReport> out;
  // Swapping leaves reports_ empty, so each report is handed out once.
  out.swap(reports_);
  return out;
}

void ProviderSupport::WithdrawRow() { WithdrawStatusRow(profile_, ownSection_); }

}  // namespace mapi
