// The object interfaces of the messaging subsystem, as C++ abstract classes
// with MAPI's names and calling convention (HRESULT results, out-pointers,
// MAPI memory for what is handed out). Objects are reference-counted: a
// pointer handed out carries one reference the receiver releases.
#pragma once

#include "platform/mapi/MapiTypes.h"

namespace mapi {

// Root of every interface below; SessionImpl implements it through RefCounted<IMAPISession>.
class IUnknown {
 public:
  // In SessionImpl a match adds a reference and writes the pointer; any other iid writes null and
  // returns E_NOINTERFACE.
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so objects cannot be deleted through an interface pointer; they go away through
  // Release.
  virtual ~IUnknown() = default;
};

class IStream : public IUnknown {
 public:
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
  // Positions and sizes are 64-bit, while Read and Write move at most a ULONG count per call.
  virtual HRESULT Seek(int64_t move, ULONG origin, uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(uint64_t size) = 0;
  virtual HRESULT Commit(ULONG flags) = 0;
  virtual HRESULT Stat(STATSTG* stat, ULONG flags) = 0;
};

class IMAPITable : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, MAPIERROR** error) = 0;
  virtual HRESULT SetColumns(const SPropTagArray* columns, ULONG flags) = 0;
  virtual HRESULT QueryColumns(ULONG flags, SPropTagArray** columns) = 0;
  virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
  virtual HRESULT SeekRow(LONG bookmark, LONG rowCount, LONG* sought) = 0;
  // An SRowSet has the shape FreeProws walks: cRows rows, each with its own lpProps block, then
  // the set itself.
  virtual HRESULT QueryRows(LONG rowCount, ULONG flags, SRowSet** rows) = 0;
};

class IMAPIProp : public IUnknown {
 public:
  // SessionImpl's GetLastError shows the pattern: one MAPI block freed with MAPIFreeBuffer, with
  // its text as a child of that block.
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, MAPIERROR** error) = 0;
  virtual HRESULT SaveChanges(ULONG flags) = 0;
  // Null `tags` gives every property. Missing ones come back as PT_ERROR
  // values and the call returns MAPI_W_ERRORS_RETURNED.
  virtual HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** values) = 0;
  // Results handed out here are MAPI memory, released with MAPIFreeBuffer like the values of
  // GetProps.
  virtual HRESULT GetPropList(ULONG flags, SPropTagArray** tags) = 0;
  virtual HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags, IUnknown** out) = 0;
  virtual HRESULT SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) = 0;
  virtual HRESULT DeleteProps(const SPropTagArray* tags, SPropProblemArray** problems) = 0;
  virtual HRESULT GetNamesFromIDs(SPropTagArray** tags, const GUID* set, ULONG flags, ULONG* count,
                                  MAPINAMEID*** names) = 0;
  virtual HRESULT GetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags, SPropTagArray** tags) = 0;
};

// Adds contents and hierarchy tables and opening by entry id to the property methods.
class IMAPIContainer : public IMAPIProp {
 public:
  virtual HRESULT GetContentsTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) = 0;
  // SessionImpl's version sets objType to MAPI_STORE for store ids and passes every other id to a
  // store's own OpenEntry.
  virtual HRESULT OpenEntry(ULONG cbEntryId, const void* entryId, const IID* iid, ULONG flags, ULONG* objType,
                            IUnknown** out) = 0;
};

// Forward declaration so IMAPIFolder::CreateMessage can name IMessage before it is defined.
class IMessage;

class IMAPIFolder : public IMAPIContainer {
 public:
  virtual HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) = 0;
  virtual HRESULT DeleteMessages(const ENTRYLIST* messages, ULONG uiParam, void* progress, ULONG flags) = 0;
  virtual HRESULT CreateFolder(ULONG folderType, const char* name, const char* comment, const IID* iid, ULONG flags,
                               IMAPIFolder** folder) = 0;
  virtual HRESULT DeleteFolder(ULONG cbEntryId, const void* entryId, ULONG uiParam, void* progress, ULONG flags) = 0;
};

// Adds nothing to IMAPIProp; attachments are handed out through this type by OpenAttach and
// CreateAttach.
class IAttach : public IMAPIProp {};

class IMessage : public IMAPIProp {
 public:
  virtual HRESULT GetAttachmentTable(ULONG flags, IMAPITable** table) = 0;
  // Attachments are addressed by number, and CreateAttach reports the number it assigned.
  virtual HRESULT OpenAttach(ULONG attachNum, const IID* iid, ULONG flags, IAttach** attach) = 0;
  virtual HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG* attachNum, IAttach** attach) = 0;
  virtual HRESULT DeleteAttach(ULONG attachNum, ULONG uiParam, void* progress, ULONG flags) = 0;
  virtual HRESULT GetRecipientTable(ULONG flags, IMAPITable** table) = 0;
  // ADRLIST is the type FreePadrlist frees, by way of FreeProws.
  virtual HRESULT ModifyRecipients(ULONG flags, const ADRLIST* mods) = 0;
  virtual HRESULT SubmitMessage(ULONG flags) = 0;
  virtual HRESULT SetReadFlag(ULONG flags) = 0;
};

class IMsgStore : public IMAPIProp {
 public:
  // SessionImpl hands object entry ids here unchanged, after finding the store from the GUID
  // inside them.
  virtual HRESULT OpenEntry(ULONG cbEntryId, const void* entryId, const IID* iid, ULONG flags, ULONG* objType,
                            IUnknown** out) = 0;
  virtual HRESULT StoreLogoff(ULONG* flags) = 0;
};

// Implemented by SessionImpl; MAPILogonEx hands out one per successful logon.
class IMAPISession : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, MAPIERROR** error) = 0;
  virtual HRESULT GetMsgStoresTable(ULONG flags, IMAPITable** table) = 0;
  // SessionImpl opens a fresh store on each call and checks it against the GUID carried in the id.
  virtual HRESULT OpenMsgStore(ULONG uiParam, ULONG cbEntryId, const void* entryId, const IID* iid, ULONG flags,
                               IMsgStore** store) = 0;
  virtual HRESULT OpenEntry(ULONG cbEntryId, const void* entryId, const IID* iid, ULONG flags, ULONG* objType,
                            IUnknown** out) = 0;
  virtual HRESULT GetStatusTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT Logoff(ULONG uiParam, ULONG flags, ULONG reserved) = 0;
};

}  // namespace mapi
