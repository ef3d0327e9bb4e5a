// Folders: properties written through at once, tables read from the
// database when first queried, messages and subfolders created and deleted.
#include <algorithm>

#include "platform/mapi/MapiTableImpl.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/StoreObjects.h"

namespace mapi {
namespace {

// Columns a new table reports until the caller picks its own.
const std::vector<ULONG> kDefaultContentsColumns = {PR_ENTRYID,   PR_INSTANCE_KEY,   PR_SUBJECT,
                                                     PR_MESSAGE_CLASS, PR_MESSAGE_FLAGS, PR_MESSAGE_DELIVERY_TIME};
const std::vector<ULONG> kDefaultHierarchyColumns = {PR_ENTRYID, PR_INSTANCE_KEY, PR_DISPLAY_NAME,
                                                      PR_CONTAINER_CLASS, PR_CONTENT_COUNT, PR_SUBFOLDERS};

// Cells computed per row instead of read from the props table.
bool ComputedCell(const StoreState& state, int64_t id, int64_t parentId, ObjectKind kind, ULONG pid,
                  StoredProp& out) {
  ULONG type = kind == ObjectKind::kFolder ? MAPI_FOLDER : MAPI_MESSAGE;
  // Entry and record keys are both state.EntryIdOf for the row's type; the instance key is that id
  // minus its first 20 bytes.
  if (pid == PROP_ID(PR_ENTRYID)) out = BinaryProp(PR_ENTRYID, state.EntryIdOf(type, id));
  else if (pid == PROP_ID(PR_INSTANCE_KEY)) out = BinaryProp(PR_INSTANCE_KEY, state.EntryIdOf(type, id).substr(20));
  else if (pid == PROP_ID(PR_RECORD_KEY)) out = BinaryProp(PR_RECORD_KEY, state.EntryIdOf(type, id));
  else if (pid == PROP_ID(PR_PARENT_ENTRYID)) out = BinaryProp(PR_PARENT_ENTRYID, state.EntryIdOf(MAPI_FOLDER, parentId));
  else if (pid == PROP_ID(PR_STORE_ENTRYID)) out = BinaryProp(PR_STORE_ENTRYID, state.storeEntryId);
  else if (pid == PROP_ID(PR_OBJECT_TYPE)) out = LongProp(PR_OBJECT_TYPE, static_cast<LONG>(type));
  else if (kind == ObjectKind::kFolder && pid == PROP_ID(PR_CONTENT_COUNT)) {
    int64_t n = 0;
    // A database failure returns false and leaves `out` as it was.
    if (FAILED(state.db->CountChildren(id, ObjectKind::kMessage, n))) return false;
    out = LongProp(PR_CONTENT_COUNT, static_cast<LONG>(n));
  } else if (kind == ObjectKind::kFolder && pid == PROP_ID(PR_SUBFOLDERS)) {
    int64_t n = 0;
    if (FAILED(state.db->CountChildren(id, ObjectKind::kFolder, n))) return false;
    out = BoolProp(PR_SUBFOLDERS, n > 0);
  } else {
    // Any id not handled above returns false.
    return false;
  }
  return true;
}

// Must name exactly the ids ComputedCell answers for each kind, because LoadChildRows asks the
// database only for the rest.
bool IsComputedId(ULONG pid, ObjectKind kind) {
  static const ULONG common[] = {PROP_ID(PR_ENTRYID), PROP_ID(PR_INSTANCE_KEY), PROP_ID(PR_RECORD_KEY),
                                 PROP_ID(PR_PARENT_ENTRYID), PROP_ID(PR_STORE_ENTRYID), PROP_ID(PR_OBJECT_TYPE)};
  if (std::find(std::begin(common), std::end(common), pid) != std::end(common)) return true;
  return kind == ObjectKind::kFolder && (pid == PROP_ID(PR_CONTENT_COUNT) || pid == PROP_ID(PR_SUBFOLDERS));
}

}  // namespace

HRESULT LoadChildRows(const std::shared_ptr<StoreState>& state, int64_t folderId, ObjectKind kind,
                      const std::vector<ULONG>& columns, std::vector<TableRow>& rows) {
  std::vector<ULONG> stored;
  // Stored columns keep their column order, minus the computed ones.
  for (ULONG tag : columns)
    if (!IsComputedId(PROP_ID(tag), kind)) stored.push_back(PROP_ID(tag));
  std::vector<int64_t> ids;
  std::vector<TableRow> raw;
  if (HRESULT hr = state->db->QueryChildren(folderId, kind, stored, ids, raw); FAILED(hr)) return hr;
  // Rows are rebuilt at full width, taking raw cells in the order of `stored`; this relies on
  // QueryChildren returning cells in the order they were asked for.
  rows.assign(ids.size(), TableRow(columns.size()));
  for (size_t r = 0; r < ids.size(); ++r) {
    size_t s = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
      ULONG pid = PROP_ID(columns[c]);
      // If ComputedCell fails, the cell stays default-constructed.
      if (IsComputedId(pid, kind)) ComputedCell(*state, ids[r], folderId, kind, pid, rows[r][c]);
      else rows[r][c] = std::move(raw[r][s++]);
    }
  }
  return S_OK;
}

FolderImpl::FolderImpl(std::shared_ptr<StoreState> state, int64_t id, int64_t parentId, PropMap props, bool readOnly)
    : PropObject(std::move(state)), id_(id), parentId_(parentId), props_(std::move(props)) {
  // readOnly_ is assigned here rather than in the initializer list because it is a base-class
  // member.
  readOnly_ = readOnly;
}

HRESULT FolderImpl::QueryInterface(const IID& iid, void** out) {
  return Answer(iid, out, {&IID_IUnknown, &IID_IMAPIProp, &IID_IMAPIContainer, &IID_IMAPIFolder});
}

// PR_INSTANCE_KEY is left out and ComputedProp refuses it, although table rows compute it.
// PR_CONTENTS_CHANGE_NUMBER is computed only for the open folder, never for table rows.
std::vector<ULONG> FolderImpl::ComputedIds() {
  return {PROP_ID(PR_ENTRYID), PROP_ID(PR_RECORD_KEY), PROP_ID(PR_PARENT_ENTRYID), PROP_ID(PR_STORE_ENTRYID),
          PROP_ID(PR_OBJECT_TYPE), PROP_ID(PR_CONTENT_COUNT), PROP_ID(PR_SUBFOLDERS),
          PROP_ID(PR_CONTENTS_CHANGE_NUMBER)};
}

bool FolderImpl::ComputedProp(ULONG pid, StoredProp& out) {
  if (pid == PROP_ID(PR_INSTANCE_KEY)) return false;
  if (pid == PROP_ID(PR_CONTENTS_CHANGE_NUMBER)) {
    int64_t n = 0;
    if (FAILED(state_->db->ContentsChangeNumber(id_, n))) return false;
    out = LargeProp(PR_CONTENTS_CHANGE_NUMBER, n);
    return true;
  }
  return ComputedCell(*state_, id_, parentId_, ObjectKind::kFolder, pid, out);
}

// Changed and deleted properties are written in one transaction; if WriteProps fails, the method
// returns before Commit.
HRESULT FolderImpl::PropsChanged(const PropMap& changed, const std::vector<ULONG>& deleted) {
  StoreDatabase::Transaction tx(*state_->db);
  if (FAILED(tx.Begun())) return tx.Begun();
  if (HRESULT hr = state_->db->WriteProps(id_, changed, deleted); FAILED(hr)) return hr;
  return tx.Commit();
}

HRESULT FolderImpl::GetContentsTable(ULONG, IMAPITable** table) {
  if (!table) return MAPI_E_INVALID_PARAMETER;
  // Copies of the state and id are captured, so the table's loader does not depend on this folder
  // object; each load reads child rows for whatever columns the table asks for.
  auto state = state_;
  int64_t id = id_;
  *table = new MapiTableImpl(kDefaultContentsColumns, [state, id](const std::vector<ULONG>& cols, std::vector<TableRow>& rows) {
    return LoadChildRows(state, id, ObjectKind::kMessage, cols, rows);
  });
  return S_OK;
}

HRESULT FolderImpl::GetHierarchyTable(ULONG, IMAPITable** table) {
  if (!table) return MAPI_E_INVALID_PARAMETER;
  auto state = state_;
  int64_t id = id_;
  *table = new MapiTableImpl(kDefaultHierarchyColumns, [state, id](const std::vector<ULONG>& cols, std::vector<TableRow>& rows) {
    return LoadChildRows(state, id, ObjectKind::kFolder, cols, rows);
  });
  return S_OK;
}

HRESULT FolderImpl::OpenEntry(ULONG cb, const void* entryId, const IID*, ULONG flags, ULONG* objType, IUnknown** out) {
  return OpenStoreObject(state_, cb, entryId, flags, objType, out);
}

HRESULT FolderImpl::CreateMessage(const IID*, ULONG, IMessage** message) {
  if (!message) return MAPI_E_INVALID_PARAMETER;
  if (readOnly_) return MAPI_E_NO_ACCESS;
  // The message exists only in memory, under this folder. Recipients and attachments count as
  // loaded because a new message has none in the database.
  auto data = std::make_shared<MessageData>();
  data->parentId = id_;
  data->recipientsLoaded = true;
  data->attachmentsLoaded = true;
  *message = new MessageImpl(state_, data, true, false);
  return S_OK;
}

HRESULT FolderImpl::DeleteMessages(const ENTRYLIST* messages, ULONG, void*, ULONG) {
  // A zero count with a null lpbin is accepted and only commits an empty transaction.
  if (!messages || (messages->cValues && !messages->lpbin)) return MAPI_E_INVALID_PARAMETER;
  if (readOnly_) return MAPI_E_NO_ACCESS;
  StoreDatabase::Transaction tx(*state_->db);
  if (FAILED(tx.Begun())) return tx.Begun();
  bool someMissing = false;
  for (ULONG i = 0; i < messages->cValues; ++i) {
    GUID guid{};
    ULONG type = 0;
    int64_t id = 0;
    ObjectInfo info;
    // Ids that don't parse, name another store, are missing, are not messages or sit in another
    // folder are skipped, and the result becomes MAPI_W_PARTIAL_COMPLETION. Every other listed
    // message is deleted with its subtree.
    if (!ParseObjectEntryId(messages->lpbin[i].lpb, messages->lpbin[i].cb, guid, type, id) ||
        !(guid == state_->db->StoreGuid()) || FAILED(state_->db->GetObject(id, info)) ||
        info.kind != ObjectKind::kMessage || info.parent != id_) {
      someMissing = true;
      continue;
    }
    // A database error returns at once, before Commit.
    if (HRESULT hr = state_->db->DeleteObjectTree(id); FAILED(hr)) return hr;
  }
  if (HRESULT hr = tx.Commit(); FAILED(hr)) return hr;
  return someMissing ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

HRESULT FolderImpl::CreateFolder(ULONG, const char* name, const char* comment, const IID*, ULONG flags,
                                 IMAPIFolder** folder) {
  if (!name || !*name || !folder) return MAPI_E_INVALID_PARAMETER;
  if (readOnly_) return MAPI_E_NO_ACCESS;
  *folder = nullptr;
  StoreDatabase::Transaction tx(*state_->db);
  if (FAILED(tx.Begun())) return tx.Begun();
  std::vector<int64_t> ids;
  std::vector<TableRow> rows;
  // The name lookup runs in the same transaction as the insert that may follow.
  if (HRESULT hr = state_->db->QueryChildren(id_, ObjectKind::kFolder, {PROP_ID(PR_DISPLAY_NAME)}, ids, rows); FAILED(hr))
    return hr;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Names are compared byte for byte; a child whose cell is not PR_DISPLAY_NAME is skipped.
    if (rows[i][0].tag != PR_DISPLAY_NAME || rows[i][0].bytes != name) continue;
    if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
    PropMap props;
    if (HRESULT hr = state_->db->LoadProps(ids[i], props); FAILED(hr)) return hr;
    *folder = new FolderImpl(state_, ids[i], id_, std::move(props));
    // With OPEN_IF_EXISTS the first match is opened and nothing is written.
    return tx.Commit();
  }
  int64_t id = 0;
  if (HRESULT hr = state_->db->InsertObject(ObjectKind::kFolder, id_, 0, id); FAILED(hr)) return hr;
  PropMap props;
  props[PROP_ID(PR_DISPLAY_NAME)] = TextProp(PR_DISPLAY_NAME, name);
  if (comment && *comment) props[PROP_ID(PR_COMMENT)] = TextProp(PR_COMMENT, comment);
  // Every new folder gets the type FOLDER_GENERIC.
  props[PROP_ID(PR_FOLDER_TYPE)] = LongProp(PR_FOLDER_TYPE, FOLDER_GENERIC);
  if (HRESULT hr = state_->db->ReplaceProps(id, props); FAILED(hr)) return hr;
  if (HRESULT hr = tx.Commit(); FAILED(hr)) return hr;
  *folder = new FolderImpl(state_, id, id_, std::move(props));
  return S_OK;
}

HRESULT FolderImpl::DeleteFolder(ULONG cb, const void* entryId, ULONG, void*, ULONG flags) {
  GUID guid{};
  ULONG type = 0;
  int64_t id = 0;
  // The entry id is checked before the read-only flag, so a bad id gives MAPI_E_INVALID_ENTRYID
  // even on a read-only folder.
  if (!ParseObjectEntryId(entryId, cb, guid, type, id) || !(guid == state_->db->StoreGuid()))
    return MAPI_E_INVALID_ENTRYID;
  if (readOnly_) return MAPI_E_NO_ACCESS;
  StoreDatabase::Transaction tx(*state_->db);
  if (FAILED(tx.Begun())) return tx.Begun();
  ObjectInfo info;
  // Only a direct subfolder of this folder can be deleted here.
  if (FAILED(state_->db->GetObject(id, info)) || info.kind != ObjectKind::kFolder || info.parent != id_)
    return MAPI_E_NOT_FOUND;
  if (id <= 7) return MAPI_E_NO_ACCESS;  // the standard folders stay
  int64_t messages = 0, folders = 0;
  state_->db->CountChildren(id, ObjectKind::kMessage, messages);
  state_->db->CountChildren(id, ObjectKind::kFolder, folders);
  // Messages are checked before subfolders, so deleting a folder holding both needs DEL_MESSAGES
  // and DEL_FOLDERS.
  if (messages && !(flags & DEL_MESSAGES)) return MAPI_E_HAS_MESSAGES;
  if (folders && !(flags & DEL_FOLDERS)) return MAPI_E_HAS_FOLDERS;
  if (HRESULT hr = state_->db->DeleteObjectTree(id); FAILED(hr)) return hr;
  return tx.Commit();
}

}  // namespace mapi
