// Copy, then delete: a failure between the two leaves a copy behind, never
// a lost message.
#include "platform/mapi/SpoolerFolders.h"

#include <cstring>
#include <vector>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/SizedTagArray.h"

namespace mapi {
namespace {

HRESULT OpenFolderByProp(IMsgStore* store, ULONG tag, IMAPIFolder** folder) {
  SPropValue* id = nullptr;
  // The store property holds the folder's entry id as binary; a store without it fails here with
  // that error.
  if (HRESULT hr = HrGetOneProp(store, tag, &id); FAILED(hr)) return hr;
  ULONG type = 0;
  IUnknown* object = nullptr;
  HRESULT hr = store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, nullptr, MAPI_MODIFY, &type, &object);
  // Freed only after OpenEntry, which reads the id through the pointer into this buffer.
  MAPIFreeBuffer(id);
  if (FAILED(hr)) return hr;
  *folder = static_cast<IMAPIFolder*>(object);
  return S_OK;
}

// Properties the store computes for each object; a copy gets its own.
bool Computed(ULONG tag) {
  // Matching is by id alone, so these properties are left out whatever their type.
  for (ULONG each : {PR_ENTRYID, PR_RECORD_KEY, PR_PARENT_ENTRYID, PR_STORE_ENTRYID, PR_STORE_RECORD_KEY,
                     PR_OBJECT_TYPE, PR_INSTANCE_KEY, PR_ATTACH_NUM, PR_HASATTACH, PR_MESSAGE_SIZE, PR_ATTACH_SIZE})
    if (PROP_ID(each) == PROP_ID(tag)) return true;
  // PT_ERROR marks a value GetProps could not return, and PT_OBJECT values are not plain values,
  // so neither is passed to SetProps.
  return PROP_TYPE(tag) == PT_ERROR || PROP_TYPE(tag) == PT_OBJECT;
}

HRESULT CopyProps(IMAPIProp* from, IMAPIProp* to, const std::vector<ULONG>& excludedIds = {}) {
  ULONG count = 0;
  SPropValue* values = nullptr;
  // A null tag array asks for every property of the object.
  HRESULT hr = from->GetProps(nullptr, 0, &count, &values);
  if (FAILED(hr)) return hr;
  std::vector<SPropValue> kept;
  for (ULONG i = 0; i < count; ++i) {
    bool excluded = Computed(values[i].ulPropTag);
    for (ULONG id : excludedIds) excluded = excluded || PROP_ID(values[i].ulPropTag) == id;
    if (!excluded) kept.push_back(values[i]);
  }
  // `kept` holds shallow copies that point into `values`, so SetProps must run before
  // MAPIFreeBuffer frees them.
  hr = to->SetProps(static_cast<ULONG>(kept.size()), kept.data(), nullptr);
  MAPIFreeBuffer(values);
  return hr;
}

HRESULT CopyRecipients(IMessage* from, IMessage* to) {
  IMAPITable* table = nullptr;
  if (HRESULT hr = from->GetRecipientTable(0, &table); FAILED(hr)) return hr;
  SRowSet* rows = nullptr;
  HRESULT hr = HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows);
  // The rows are a separate allocation, so the table can be released at once.
  table->Release();
  if (FAILED(hr)) return hr;
  // ModifyRecipients is not called for a message with no recipients.
  if (rows->cRows) hr = to->ModifyRecipients(MODRECIP_ADD, rows);
  FreeProws(rows);
  return hr;
}

HRESULT CopyAttachments(IMessage* from, IMessage* to) {
  IMAPITable* table = nullptr;
  if (HRESULT hr = from->GetAttachmentTable(0, &table); FAILED(hr)) return hr;
  SRowSet* rows = nullptr;
  // Only the attachment number is needed, to open each source attachment.
  SizedTagArray<1> columns{PR_ATTACH_NUM};
  HRESULT hr = HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
  table->Release();
  if (FAILED(hr)) return hr;
  // The first failure ends the loop, and its code is returned; the attachments copied before it
  // stay on the new message.
  for (ULONG r = 0; r < rows->cRows && SUCCEEDED(hr); ++r) {
    IAttach* source = nullptr;
    IAttach* copy = nullptr;
    ULONG num = 0;
    hr = from->OpenAttach(rows->aRow[r].lpProps[0].Value.ul, nullptr, 0, &source);
    if (SUCCEEDED(hr)) hr = to->CreateAttach(nullptr, 0, &num, &copy);
    // PR_ATTACH_NUM is never copied, so the new attachment keeps the number CreateAttach gave it.
    if (SUCCEEDED(hr)) hr = CopyProps(source, copy);
    if (SUCCEEDED(hr)) hr = copy->SaveChanges(0);
    if (copy) copy->Release();
    if (source) source->Release();
  }
  FreeProws(rows);
  return hr;
}

}  // namespace

HRESULT OpenOutbox(IMsgStore* store, IMAPIFolder** folder) {
  return OpenFolderByProp(store, PR_IPM_OUTBOX_ENTRYID, folder);
}

HRESULT OpenSentItems(IMsgStore* store, IMAPIFolder** folder) {
  return OpenFolderByProp(store, PR_IPM_SENTMAIL_ENTRYID, folder);
}

HRESULT OpenInbox(IMsgStore* store, IMAPIFolder** folder) {
  IMAPIFolder* top = nullptr;
  if (HRESULT hr = OpenFolderByProp(store, PR_IPM_SUBTREE_ENTRYID, &top); FAILED(hr)) return hr;
  IMAPITable* table = nullptr;
  HRESULT hr = top->GetHierarchyTable(0, &table);
  top->Release();
  if (FAILED(hr)) return hr;
  SRowSet* rows = nullptr;
  SizedTagArray<2> columns{PR_ENTRYID, PR_DISPLAY_NAME};
  hr = HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
  table->Release();
  if (FAILED(hr)) return hr;
  // NOT_FOUND doubles as the loop's "keep looking" state. Any other result, from a successful open
  // or a failed one, ends the search and is returned.
  hr = MAPI_E_NOT_FOUND;
  for (ULONG r = 0; r < rows->cRows && hr == MAPI_E_NOT_FOUND; ++r) {
    const SRow& row = rows->aRow[r];
    // The match is exact and case-sensitive. A folder lacking a display name comes back with an
    // error-typed tag in that column and is skipped.
    if (row.lpProps[1].ulPropTag != PR_DISPLAY_NAME || std::strcmp(row.lpProps[1].Value.lpszA, "Inbox") != 0)
      continue;
    ULONG type = 0;
    IUnknown* object = nullptr;
    hr = store->OpenEntry(row.lpProps[0].Value.bin.cb, row.lpProps[0].Value.bin.lpb, nullptr, MAPI_MODIFY, &type,
                          &object);
    if (SUCCEEDED(hr)) *folder = static_cast<IMAPIFolder*>(object);
  }
  FreeProws(rows);
  return hr;
}

HRESULT CopyMessageInto(IMessage* message, IMAPIFolder* target, const std::vector<ULONG>& excludedIds,
                        IMessage** copyOut) {
  IMessage* copy = nullptr;
  if (HRESULT hr = target->CreateMessage(nullptr, 0, &copy); FAILED(hr)) return hr;
  HRESULT hr = CopyProps(message, copy, excludedIds);
  if (SUCCEEDED(hr)) hr = CopyRecipients(message, copy);
  if (SUCCEEDED(hr)) hr = CopyAttachments(message, copy);
  // KEEP_OPEN_READWRITE keeps the saved copy usable when it is handed back through copyOut.
  if (SUCCEEDED(hr)) hr = copy->SaveChanges(KEEP_OPEN_READWRITE);
  if (SUCCEEDED(hr) && copyOut) {
    *copyOut = copy;
    return hr;
  }
  // On failure, or when no copyOut is given, the reference from CreateMessage is dropped here.
  copy->Release();
  return hr;
}

}  // namespace mapi
