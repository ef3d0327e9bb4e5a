// Messages and attachments live in memory until the message is saved; the
// save writes the message, its recipients, its attachments and embedded
// messages in one transaction, so a crash never leaves half a message.
#include <algorithm>

#include "platform/mapi/MapiTableImpl.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/StoreObjects.h"

namespace mapi {
namespace {

// The id is recorded before the properties are read. Only the property map is loaded here;
// recipients and attachments are read on demand through their loaded flags.
HRESULT LoadMessage(StoreDatabase& db, int64_t id, MessageData& data) {
  data.dbId = id;
  return db.LoadProps(id, data.props);
}

// Writes one message tree below `parentId`. New object ids are noted in
// `assigned` so a failed transaction can forget them again.
HRESULT SaveTree(StoreDatabase& db, MessageData& msg, int64_t parentId, std::vector<int64_t*>& assigned) {
  // A zero dbId means the message was never stored, so it is inserted with order 0 under the
  // parent. Its id's address goes into assigned so a failed transaction can reset it; otherwise
  // the next save would see a non-zero id for a rolled-back row and skip the insert.
  if (!msg.dbId) {
    if (HRESULT hr = db.InsertObject(ObjectKind::kMessage, parentId, 0, msg.dbId); FAILED(hr)) return hr;
    assigned.push_back(&msg.dbId);
  }
  if (HRESULT hr = db.ReplaceProps(msg.dbId, msg.props); FAILED(hr)) return hr;
  // Recipients are rewritten only if they were loaded; if not, the stored rows stay untouched.
  // Every old recipient object is deleted and each current one is inserted with its index as
  // order, so three recipients get orders 0, 1 and 2.
  if (msg.recipientsLoaded) {
    std::vector<ObjectInfo> old;
    if (HRESULT hr = db.Children(msg.dbId, ObjectKind::kRecipient, old); FAILED(hr)) return hr;
    for (const ObjectInfo& o : old)
      if (HRESULT hr = db.DeleteObjectTree(o.id); FAILED(hr)) return hr;
    for (size_t i = 0; i < msg.recipients.size(); ++i) {
      int64_t id = 0;
      if (HRESULT hr = db.InsertObject(ObjectKind::kRecipient, msg.dbId, static_cast<int64_t>(i), id); FAILED(hr)) return hr;
      if (HRESULT hr = db.ReplaceProps(id, msg.recipients[i]); FAILED(hr)) return hr;
    }
  }
  if (msg.attachmentsLoaded) {
    // Deletions queued by DeleteAttach run before the remaining attachments are written. Each
    // attachment's map key is stored as its order, which LoadAttachments reads back as the key.
    for (int64_t id : msg.deletedAttachIds)
      if (HRESULT hr = db.DeleteObjectTree(id); FAILED(hr)) return hr;
    for (auto& [num, attach] : msg.attachments) {
      if (!attach->dbId) {
        if (HRESULT hr = db.InsertObject(ObjectKind::kAttach, msg.dbId, num, attach->dbId); FAILED(hr)) return hr;
        assigned.push_back(&attach->dbId);
      }
      // Only attachments passed through AttachImpl::SaveChanges have their properties rewritten. A
      // new attachment always passes this test, since that call is what puts it in the map.
      if (attach->dirty)
        if (HRESULT hr = db.ReplaceProps(attach->dbId, attach->props); FAILED(hr)) return hr;
      // An embedded message is written below the attachment's row, and any ids it is given join
      // the same assigned list.
      if (attach->embedded)
        if (HRESULT hr = SaveTree(db, *attach->embedded, attach->dbId, assigned); FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// Runs only after a committed save. Clearing the deletion list keeps the next save from deleting
// the same rows again, and clearing dirty lets that save skip unchanged attachments.
void MarkSaved(MessageData& msg) {
  msg.deletedAttachIds.clear();
  for (auto& [num, attach] : msg.attachments) {
    attach->dirty = false;
    if (attach->embedded) MarkSaved(*attach->embedded);
  }
}

}  // namespace

MessageImpl::MessageImpl(std::shared_ptr<StoreState> state, std::shared_ptr<MessageData> data, bool topLevel,
                         bool readOnly)
    : PropObject(std::move(state)), data_(std::move(data)), topLevel_(topLevel) {
  readOnly_ = readOnly;
}

HRESULT MessageImpl::QueryInterface(const IID& iid, void** out) {
  return Answer(iid, out, {&IID_IUnknown, &IID_IMAPIProp, &IID_IMessage});
}

std::vector<ULONG> MessageImpl::ComputedIds() {
  return {PROP_ID(PR_ENTRYID), PROP_ID(PR_RECORD_KEY), PROP_ID(PR_PARENT_ENTRYID), PROP_ID(PR_STORE_ENTRYID),
          PROP_ID(PR_OBJECT_TYPE)};
}

bool MessageImpl::ComputedProp(ULONG pid, StoredProp& out) {
  if (pid == PROP_ID(PR_OBJECT_TYPE)) {
    out = LongProp(PR_OBJECT_TYPE, MAPI_MESSAGE);
    return true;
  }
  // An embedded message answers only its object type; store, parent and entry ids are given for
  // top-level messages alone.
  if (!topLevel_) return false;
  if (pid == PROP_ID(PR_STORE_ENTRYID)) {
    out = BinaryProp(PR_STORE_ENTRYID, state_->storeEntryId);
    return true;
  }
  if (pid == PROP_ID(PR_PARENT_ENTRYID)) {
    out = BinaryProp(PR_PARENT_ENTRYID, state_->EntryIdOf(MAPI_FOLDER, data_->parentId));
    return true;
  }
  // Entry ids exist once the message is saved, as with the original stores.
  if ((pid == PROP_ID(PR_ENTRYID) || pid == PROP_ID(PR_RECORD_KEY)) && data_->dbId) {
    out = BinaryProp(PROP_TAG(PT_BINARY, pid), state_->EntryIdOf(MAPI_MESSAGE, data_->dbId));
    return true;
  }
  return false;
}

// Checks and writes run inside one transaction. The parent folder must still exist, and so must a
// stored message's own row; only then is the whole tree written and committed.
HRESULT MessageImpl::SaveChanges(ULONG) {
  if (readOnly_) return MAPI_E_NO_ACCESS;
  if (!topLevel_) return S_OK;  // saved with the message that holds it
  StoreDatabase& db = *state_->db;
  std::vector<int64_t*> assigned;
  HRESULT hr;
  {
    StoreDatabase::Transaction tx(db);
    hr = tx.Begun();
    if (SUCCEEDED(hr)) {
      ObjectInfo folder;
      hr = db.GetObject(data_->parentId, folder);
      if (hr == MAPI_E_NOT_FOUND) hr = MAPI_E_OBJECT_DELETED;
    }
    if (SUCCEEDED(hr) && data_->dbId) {
      ObjectInfo self;
      // Here any lookup failure, not just not-found, counts as the message having been deleted.
      if (FAILED(db.GetObject(data_->dbId, self))) hr = MAPI_E_OBJECT_DELETED;
    }
    if (SUCCEEDED(hr)) hr = SaveTree(db, *data_, data_->parentId, assigned);
    if (SUCCEEDED(hr)) hr = tx.Commit();
  }
  // The transaction object has gone out of scope by this point, committed or not. Ids assigned
  // during this attempt are reset to 0 so that a retry inserts those objects again.
  if (FAILED(hr)) {
    for (int64_t* id : assigned) *id = 0;
    problem_ = db.LastProblem();
    return hr;
  }
  // Dirty marks and the deletion list are cleared only on success, so after a failure the next
  // save repeats all of that work.
  MarkSaved(*data_);
  return S_OK;
}

// Once loaded, the in-memory map is authoritative and the database is not read again.
// nextAttachNum is raised past the highest stored number: stored numbers 0 and 3 leave it at least
// 4. If a load fails midway the flag stays false, so the next call clears the partial map and
// starts over.
HRESULT MessageImpl::LoadAttachments(StoreDatabase& db, MessageData& data) {
  if (data.attachmentsLoaded) return S_OK;
  data.attachments.clear();
  if (data.dbId) {
    std::vector<ObjectInfo> list;
    if (HRESULT hr = db.Children(data.dbId, ObjectKind::kAttach, list); FAILED(hr)) return hr;
    for (const ObjectInfo& o : list) {
      auto attach = std::make_shared<AttachData>();
      attach->dbId = o.id;
      attach->dirty = false;
      if (HRESULT hr = db.LoadProps(o.id, attach->props); FAILED(hr)) return hr;
      data.attachments[static_cast<ULONG>(o.num)] = attach;
      data.nextAttachNum = std::max<ULONG>(data.nextAttachNum, static_cast<ULONG>(o.num) + 1);
    }
  }
  data.attachmentsLoaded = true;
  return S_OK;
}

// Follows the same on-demand pattern as LoadAttachments: a failure leaves recipientsLoaded false
// so the next call reloads from scratch, and a never-saved message starts with an empty list.
HRESULT MessageImpl::LoadRecipients() {
  if (data_->recipientsLoaded) return S_OK;
  data_->recipients.clear();
  if (data_->dbId) {
    std::vector<ObjectInfo> list;
    if (HRESULT hr = state_->db->Children(data_->dbId, ObjectKind::kRecipient, list); FAILED(hr)) return hr;
    for (const ObjectInfo& o : list) {
      PropMap props;
      if (HRESULT hr = state_->db->LoadProps(o.id, props); FAILED(hr)) return hr;
      data_->recipients.push_back(std::move(props));
    }
  }
  data_->recipientsLoaded = true;
  return S_OK;
}

// The table is built from a snapshot of the attachments in the map. Attachments created but not
// yet saved with AttachImpl::SaveChanges are not in the map, so they do not appear.
HRESULT MessageImpl::GetAttachmentTable(ULONG, IMAPITable** table) {
  if (!table) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = LoadAttachments(*state_->db, *data_); FAILED(hr)) return hr;
  std::vector<PropMap> rows;
  for (const auto& [num, attach] : data_->attachments) {
    PropMap row = attach->props;
    row.erase(PROP_ID(PR_ATTACH_DATA_BIN));  // tables carry no attachment bytes
    // PR_ATTACH_NUM comes from the map key, and PR_ATTACH_SIZE from ValueSize of the data
    // property, or 0 when there is none.
    row[PROP_ID(PR_ATTACH_NUM)] = LongProp(PR_ATTACH_NUM, static_cast<LONG>(num));
    auto data = attach->props.find(PROP_ID(PR_ATTACH_DATA_BIN));
    LONG size = data == attach->props.end() ? 0 : static_cast<LONG>(ValueSize(data->second));
    row[PROP_ID(PR_ATTACH_SIZE)] = LongProp(PR_ATTACH_SIZE, size);
    rows.push_back(std::move(row));
  }
  *table = MapiTableImpl::FromRows(rows);
  return S_OK;
}

HRESULT MessageImpl::OpenAttach(ULONG attachNum, const IID*, ULONG flags, IAttach** attach) {
  if (!attach) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = LoadAttachments(*state_->db, *data_); FAILED(hr)) return hr;
  auto found = data_->attachments.find(attachNum);
  if (found == data_->attachments.end()) return MAPI_E_NOT_FOUND;
  // The attachment is writable only if the caller asks for MAPI_MODIFY or MAPI_BEST_ACCESS and the
  // message itself is writable; it shares the message's AttachData.
  bool readOnly = readOnly_ || !(flags & (MAPI_MODIFY | MAPI_BEST_ACCESS));
  *attach = new AttachImpl(state_, data_, attachNum, found->second, readOnly);
  return S_OK;
}

HRESULT MessageImpl::CreateAttach(const IID*, ULONG, ULONG* attachNum, IAttach** attach) {
  if (!attach) return MAPI_E_INVALID_PARAMETER;
  if (readOnly_) return MAPI_E_NO_ACCESS;
  if (HRESULT hr = LoadAttachments(*state_->db, *data_); FAILED(hr)) return hr;
  // The increment takes the number at once, so an attachment created and then released unsaved
  // leaves a gap in the numbering.
  ULONG num = data_->nextAttachNum++;
  // The attachment joins the message on its own SaveChanges.
  auto data = std::make_shared<AttachData>();
  if (attachNum) *attachNum = num;
  *attach = new AttachImpl(state_, data_, num, data, false);
  return S_OK;
}

HRESULT MessageImpl::DeleteAttach(ULONG attachNum, ULONG, void*, ULONG) {
  if (readOnly_) return MAPI_E_NO_ACCESS;
  if (HRESULT hr = LoadAttachments(*state_->db, *data_); FAILED(hr)) return hr;
  auto found = data_->attachments.find(attachNum);
  if (found == data_->attachments.end()) return MAPI_E_NOT_FOUND;
  // Only a stored attachment has a row to delete, so only a non-zero dbId is queued. The map entry
  // goes at once, and the row goes at the message's next save.
  if (found->second->dbId) data_->deletedAttachIds.push_back(found->second->dbId);
  data_->attachments.erase(found);
  return S_OK;
}

HRESULT MessageImpl::GetRecipientTable(ULONG, IMAPITable** table) {
  if (!table) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = LoadRecipients(); FAILED(hr)) return hr;
  *table = MapiTableImpl::FromRows(data_->recipients);
  return S_OK;
}

HRESULT MessageImpl::ModifyRecipients(ULONG flags, const ADRLIST* mods) {
  if (readOnly_) return MAPI_E_NO_ACCESS;
  if (!mods) return MAPI_E_INVALID_PARAMETER;
  if (HRESULT hr = LoadRecipients(); FAILED(hr)) return hr;
  auto& list = data_->recipients;
  // Matches the exact PR_ROWID tag, type included, and uses the first such value in the row.
  auto rowIdOf = [](const SRow& row, LONG& id) {
    for (ULONG i = 0; i < row.cValues; ++i)
      if (row.lpProps[i].ulPropTag == PR_ROWID) {
        id = row.lpProps[i].Value.l;
        return true;
      }
    return false;
  };
  // Compares the stored bytes with the encoding LongProp gives the id, so a row matches only if
  // its PR_ROWID was stored as that long.
  auto findRow = [&list](LONG id) {
    return std::find_if(list.begin(), list.end(), [id](const PropMap& m) {
      auto r = m.find(PROP_ID(PR_ROWID));
      return r != m.end() && r->second.bytes == LongProp(PR_ROWID, id).bytes;
    });
  };
  // MODRECIP_ADD is never tested. Nonzero flags that select neither removal nor a modify with a
  // row id append the given rows, and a modify row without PR_ROWID is appended as new.
  if (flags == 0) list.clear();  // no flag: the given rows replace the table
  // New row ids start one past the highest existing id, or at 0 for an empty list: existing ids 0
  // and 2 give the next row id 3.
  LONG nextId = 0;
  for (const PropMap& m : list) {
    auto r = m.find(PROP_ID(PR_ROWID));
    if (r != m.end() && r->second.bytes.size() == 4) nextId = std::max(nextId, *reinterpret_cast<const LONG*>(r->second.bytes.data()) + 1);
  }
  for (ULONG i = 0; i < mods->cRows; ++i) {
    const SRow& row = mods->aRow[i];
    // Rows are applied one by one, so if a later row fails, the rows before it stay applied.
    if (row.cValues && !row.lpProps) return MAPI_E_INVALID_PARAMETER;
    LONG id = 0;
    bool hasId = rowIdOf(row, id);
    if (flags & MODRECIP_REMOVE) {
      if (!hasId) return MAPI_E_INVALID_PARAMETER;
      auto found = findRow(id);
      if (found != list.end()) list.erase(found);
      continue;
    }
    PropMap props;
    for (ULONG k = 0; k < row.cValues; ++k) {
      ULONG type = PROP_TYPE(row.lpProps[k].ulPropTag);
      // Error, null and object values are dropped silently instead of rejected.
      if (type == PT_ERROR || type == PT_NULL || type == PT_OBJECT) continue;
      if (!PutProp(props, row.lpProps[k])) return MAPI_E_INVALID_PARAMETER;
    }
    // A modified row is replaced whole by the given values and keeps its id; any property not
    // given in the row is lost.
    if ((flags & MODRECIP_MODIFY) && hasId) {
      auto found = findRow(id);
      if (found == list.end()) return MAPI_E_NOT_FOUND;
      props[PROP_ID(PR_ROWID)] = LongProp(PR_ROWID, id);
      *found = std::move(props);
      continue;
    }
    props[PROP_ID(PR_ROWID)] = LongProp(PR_ROWID, nextId++);
    list.push_back(std::move(props));
  }
  return S_OK;
}

// Marks the message for the spooler (see MapiSpooler), which sends what the
// Outbox holds with MSGFLAG_SUBMIT set.
HRESULT MessageImpl::SubmitMessage(ULONG) {
  // Needs at least one recipient. It then ORs in the submit and unsent bits and saves at once, so
  // flags 0x1 become 0x1 | 0x4 | 0x8 = 0xD.
  if (readOnly_ || !topLevel_) return MAPI_E_NO_ACCESS;
  if (HRESULT hr = LoadRecipients(); FAILED(hr)) return hr;
  if (data_->recipients.empty()) return MAPI_E_NO_RECIPIENTS;
  constexpr ULONG kSubmitFlag = 0x00000004;  // MSGFLAG_SUBMIT
  LONG current = 0;
  auto found = data_->props.find(PROP_ID(PR_MESSAGE_FLAGS));
  if (found != data_->props.end() && found->second.bytes.size() == 4)
    current = *reinterpret_cast<const LONG*>(found->second.bytes.data());
  data_->props[PROP_ID(PR_MESSAGE_FLAGS)] =
      LongProp(PR_MESSAGE_FLAGS, current | static_cast<LONG>(kSubmitFlag | MSGFLAG_UNSENT));
  return SaveChanges(KEEP_OPEN_READWRITE);
}

// Bit 0x4 in flags clears MSGFLAG_READ, and flags without that bit set it: stored flags 0x8 become
// 0x9 with flags 0 and stay 0x8 with flags 0x4.
HRESULT MessageImpl::SetReadFlag(ULONG flags) {
  if (readOnly_) return MAPI_E_NO_ACCESS;
  LONG current = 0;
  auto found = data_->props.find(PROP_ID(PR_MESSAGE_FLAGS));
  if (found != data_->props.end() && found->second.bytes.size() == 4)
    current = *reinterpret_cast<const LONG*>(found->second.bytes.data());
  constexpr ULONG kClearReadFlag = 0x00000004;
  current = (flags & kClearReadFlag) ? (current & ~static_cast<LONG>(MSGFLAG_READ)) : (current | MSGFLAG_READ);
  data_->props[PROP_ID(PR_MESSAGE_FLAGS)] = LongProp(PR_MESSAGE_FLAGS, current);
  // Only a stored top-level message is saved here; for any other message the change waits for its
  // own save or the save of the message that holds it.
  return topLevel_ && data_->dbId ? SaveChanges(KEEP_OPEN_READWRITE) : S_OK;
}

// Edits go to props_; SaveChanges copies them into the shared AttachData and puts that into the
// owning message's map.
AttachImpl::AttachImpl(std::shared_ptr<StoreState> state, std::shared_ptr<MessageData> owner, ULONG num,
                       std::shared_ptr<AttachData> data, bool readOnly)
    : PropObject(std::move(state)), owner_(std::move(owner)), num_(num), data_(std::move(data)), props_(data_->props) {
  readOnly_ = readOnly;
}

HRESULT AttachImpl::QueryInterface(const IID& iid, void** out) {
  return Answer(iid, out, {&IID_IUnknown, &IID_IMAPIProp, &IID_IAttachment});
}

std::vector<ULONG> AttachImpl::ComputedIds() { return {PROP_ID(PR_ATTACH_NUM), PROP_ID(PR_OBJECT_TYPE)}; }

bool AttachImpl::ComputedProp(ULONG pid, StoredProp& out) {
  if (pid == PROP_ID(PR_ATTACH_NUM)) out = LongProp(PR_ATTACH_NUM, static_cast<LONG>(num_));
  else if (pid == PROP_ID(PR_OBJECT_TYPE)) out = LongProp(PR_OBJECT_TYPE, MAPI_ATTACH);
  else return false;
  return true;
}

// Nothing reaches the database here. The attachment joins or replaces its map entry under num_ and
// is written when the top-level message is saved.
HRESULT AttachImpl::SaveChanges(ULONG) {
  if (readOnly_) return MAPI_E_NO_ACCESS;
  data_->props = props_;
  data_->dirty = true;
  owner_->attachments[num_] = data_;
  return S_OK;
}

HRESULT AttachImpl::OpenObjectProperty(ULONG tag, const IID* iid, ULONG flags, IUnknown** out) {
  // Only the embedded message of PR_ATTACH_DATA_OBJ is opened. The tag is compared by id alone, so
  // any property type on it is accepted.
  if (PROP_ID(tag) != PROP_ID(PR_ATTACH_DATA_OBJ) || !(*iid == IID_IMessage)) return MAPI_E_NO_SUPPORT;
  // MAPI_CREATE replaces any embedded message with an empty one whose recipient and attachment
  // lists count as loaded, so it never reads the database.
  if (flags & MAPI_CREATE) {
    if (readOnly_) return MAPI_E_NO_ACCESS;
    data_->embedded = std::make_shared<MessageData>();
    data_->embedded->recipientsLoaded = true;
    data_->embedded->attachmentsLoaded = true;
    data_->embeddedLoaded = true;
  } else if (!data_->embeddedLoaded) {
    std::vector<ObjectInfo> list;
    if (data_->dbId) {
      if (HRESULT hr = state_->db->Children(data_->dbId, ObjectKind::kMessage, list); FAILED(hr)) return hr;
    }
    // With no child the loaded flag stays false, so a later open queries again.
    if (list.empty()) return MAPI_E_NOT_FOUND;
    auto msg = std::make_shared<MessageData>();
    if (HRESULT hr = LoadMessage(*state_->db, list.front().id, *msg); FAILED(hr)) return hr;
    data_->embedded = msg;
    data_->embeddedLoaded = true;
  }
  if (!data_->embedded) return MAPI_E_NOT_FOUND;
  *out = static_cast<IMessage*>(new MessageImpl(state_, data_->embedded, false, readOnly_));
  return S_OK;
}

}  // namespace mapi
