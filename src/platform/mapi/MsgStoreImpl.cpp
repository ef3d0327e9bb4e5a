// The message store object and the opening of store objects by entry id.
#include <cstring>

#include "platform/mapi/MessageStore.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/StoreObjects.h"

namespace mapi {

MsgStoreImpl::MsgStoreImpl(std::shared_ptr<StoreState> state, PropMap props, bool readOnly)
    : PropObject(std::move(state)), props_(std::move(props)) {
  // readOnly_ decides whether OpenEntry forwards the caller's access flags.
  readOnly_ = readOnly;
}

HRESULT MsgStoreImpl::QueryInterface(const IID& iid, void** out) {
  return Answer(iid, out, {&IID_IUnknown, &IID_IMAPIProp, &IID_IMsgStore});
}

// These six ids are derived on each read in ComputedProp rather than loaded from the database.
std::vector<ULONG> MsgStoreImpl::ComputedIds() {
  return {PROP_ID(PR_ENTRYID), PROP_ID(PR_STORE_ENTRYID), PROP_ID(PR_RECORD_KEY), PROP_ID(PR_STORE_RECORD_KEY),
          PROP_ID(PR_OBJECT_TYPE), PROP_ID(PR_MDB_PROVIDER)};
}

bool MsgStoreImpl::ComputedProp(ULONG pid, StoredProp& out) {
  // The store GUID bytes serve as both record keys. The entry id and the store entry id are the
  // same value, built in OpenMessageStore.
  std::string guid = GuidBytes(state_->db->StoreGuid());
  if (pid == PROP_ID(PR_ENTRYID)) out = BinaryProp(PR_ENTRYID, state_->storeEntryId);
  else if (pid == PROP_ID(PR_STORE_ENTRYID)) out = BinaryProp(PR_STORE_ENTRYID, state_->storeEntryId);
  else if (pid == PROP_ID(PR_RECORD_KEY)) out = BinaryProp(PR_RECORD_KEY, guid);
  else if (pid == PROP_ID(PR_STORE_RECORD_KEY)) out = BinaryProp(PR_STORE_RECORD_KEY, guid);
  else if (pid == PROP_ID(PR_OBJECT_TYPE)) out = LongProp(PR_OBJECT_TYPE, MAPI_STORE);
  else if (pid == PROP_ID(PR_MDB_PROVIDER)) out = BinaryProp(PR_MDB_PROVIDER, GuidBytes(MUID_PELL_STORE));
  else return false;
  return true;
}

// The write runs inside a transaction, and Commit is reached only when WriteProps succeeds. A
// failed Begun is returned before anything is written.
HRESULT MsgStoreImpl::PropsChanged(const PropMap& changed, const std::vector<ULONG>& deleted) {
  StoreDatabase::Transaction tx(*state_->db);
  if (FAILED(tx.Begun())) return tx.Begun();
  if (HRESULT hr = state_->db->WriteProps(kStoreObjectId, changed, deleted); FAILED(hr)) return hr;
  return tx.Commit();
}

HRESULT MsgStoreImpl::OpenEntry(ULONG cb, const void* entryId, const IID*, ULONG flags, ULONG* objType,
                                IUnknown** out) {
  // A read-only store passes 0 as flags, so every object opened through it is read-only whatever
  // the caller asked for.
  return OpenStoreObject(state_, cb, entryId, readOnly_ ? 0 : flags, objType, out);
}

HRESULT MsgStoreImpl::StoreLogoff(ULONG*) { return S_OK; }

HRESULT OpenStoreObject(const std::shared_ptr<StoreState>& state, ULONG cb, const void* entryId, ULONG flags,
                        ULONG* objType, IUnknown** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // An empty entry id (cb of zero) opens the root folder.
  int64_t id = kRootFolderId;
  if (cb) {
    GUID guid{};
    ULONG type = 0;
    // Ids that do not parse give MAPI_E_INVALID_ENTRYID. Well-formed ids of another store give
    // MAPI_E_UNKNOWN_ENTRYID.
    if (!entryId || !ParseObjectEntryId(entryId, cb, guid, type, id)) return MAPI_E_INVALID_ENTRYID;
    if (!(guid == state->db->StoreGuid())) return MAPI_E_UNKNOWN_ENTRYID;
  }
  ObjectInfo info;
  if (HRESULT hr = state->db->GetObject(id, info); FAILED(hr)) return hr;
  PropMap props;
  if (HRESULT hr = state->db->LoadProps(id, props); FAILED(hr)) return hr;
  // Either MAPI_MODIFY or MAPI_BEST_ACCESS opens the object for writing; any other flags open it
  // read-only.
  bool writable = flags & (MAPI_MODIFY | MAPI_BEST_ACCESS);
  if (info.kind == ObjectKind::kFolder) {
    *out = static_cast<IMAPIFolder*>(new FolderImpl(state, id, info.parent, std::move(props), !writable));
    if (objType) *objType = MAPI_FOLDER;
    return S_OK;
  }
  if (info.kind == ObjectKind::kMessage) {
    // A message whose parent cannot be read, or is not a folder, gives MAPI_E_NOT_FOUND.
    ObjectInfo parent;
    // Embedded messages are reached through their attachment only.
    if (FAILED(state->db->GetObject(info.parent, parent)) || parent.kind != ObjectKind::kFolder) return MAPI_E_NOT_FOUND;
    auto data = std::make_shared<MessageData>();
    data->dbId = id;
    data->parentId = info.parent;
    data->props = std::move(props);
    *out = static_cast<IMessage*>(new MessageImpl(state, data, true, !writable));
    if (objType) *objType = MAPI_MESSAGE;
    return S_OK;
  }
  // Any other object kind cannot be opened by entry id.
  return MAPI_E_NOT_FOUND;
}

HRESULT OpenMessageStore(const std::string& path, ULONG flags, IMsgStore** store, std::string& problem) {
  if (!store) return MAPI_E_INVALID_PARAMETER;
  *store = nullptr;
  auto state = std::make_shared<StoreState>();
  if (HRESULT hr = StoreDatabase::Open(path, state->db, problem); FAILED(hr)) return hr;
  // The store entry id is built once from the database's GUID and the path. It is then shared
  // through `state` with every object opened from this store.
  state->storeEntryId = MakeStoreEntryId(state->db->StoreGuid(), path);
  PropMap props;
  // On a load failure, the database's own problem text is passed back.
  if (HRESULT hr = state->db->LoadProps(kStoreObjectId, props); FAILED(hr)) {
    problem = state->db->LastProblem();
    return hr;
  }
  *store = new MsgStoreImpl(state, std::move(props), !(flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)));
  return S_OK;
}

HRESULT CreateMessageStore(const std::string& path, const std::string& displayName, std::string& problem) {
  return StoreDatabase::Create(path, displayName, problem);
}

}  // namespace mapi
