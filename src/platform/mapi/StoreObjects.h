// The store's object classes (store, folder, message, attachment) and the
// in-memory state of an open message, which SaveChanges writes in one
// transaction. Internal to the store provider.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/mapi/PropObject.h"

namespace mapi {

// AttachData must be declared before MessageData because the two structs point at each other
// through shared_ptr: a message holds its attachments, and an attachment holds its embedded
// message.
struct AttachData;

// MessageData is shared through shared_ptr, so a MessageImpl and the AttachImpl objects opened
// from it (through owner_) see and edit one and the same state.
struct MessageData {
  int64_t dbId = 0;  // 0 until first saved
  int64_t parentId = 0;
  PropMap props;
  // The separate flag tells "not read yet" apart from "read and empty", which an empty vector
  // alone cannot show.
  bool recipientsLoaded = false;
  std::vector<PropMap> recipients;
  bool attachmentsLoaded = false;
  // Keyed by attachment number, the same ULONG that OpenAttach and DeleteAttach take, so std::map
  // keeps the attachments in number order.
  std::map<ULONG, std::shared_ptr<AttachData>> attachments;
  // Attachment numbers come from this counter, not from the map's size, so numbers are kept apart
  // from how many attachments the map holds.
  ULONG nextAttachNum = 0;
  // These are database object ids (the int64_t dbId of AttachData), not attachment numbers.
  std::vector<int64_t> deletedAttachIds;
};

struct AttachData {
  int64_t dbId = 0;
  PropMap props;
  // Defaults to true, so a freshly made AttachData counts as changed until something clears the
  // flag.
  bool dirty = true;
  bool embeddedLoaded = false;
  // An embedded message is a plain MessageData too, so a MessageImpl built with topLevel false can
  // work on it the same way as on a folder's message.
  std::shared_ptr<MessageData> embedded;
};

class MessageImpl : public PropObject<IMessage> {
 public:
  // `topLevel`: a message of a folder (saved to the database); otherwise an
  // embedded message, saved with the message that holds it.
  MessageImpl(std::shared_ptr<StoreState> state, std::shared_ptr<MessageData> data, bool topLevel, bool readOnly);

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT SaveChanges(ULONG flags) override;
  HRESULT GetAttachmentTable(ULONG flags, IMAPITable** table) override;
  HRESULT OpenAttach(ULONG attachNum, const IID* iid, ULONG flags, IAttach** attach) override;
  HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG* attachNum, IAttach** attach) override;
  HRESULT DeleteAttach(ULONG attachNum, ULONG uiParam, void* progress, ULONG flags) override;
  HRESULT GetRecipientTable(ULONG flags, IMAPITable** table) override;
  HRESULT ModifyRecipients(ULONG flags, const ADRLIST* mods) override;
  HRESULT SubmitMessage(ULONG flags) override;
  HRESULT SetReadFlag(ULONG flags) override;

  // Static, so a message's attachments can be read from a database and a MessageData without any
  // MessageImpl open on them.
  static HRESULT LoadAttachments(StoreDatabase& db, MessageData& data);

 protected:
  // Returns the shared data_->props, so every property edit made through the PropObject base lands
  // directly in the MessageData that other holders also see.
  PropMap& Props() override { return data_->props; }
  bool ComputedProp(ULONG pid, StoredProp& out) override;
  std::vector<ULONG> ComputedIds() override;

 private:
  HRESULT LoadRecipients();
  std::shared_ptr<MessageData> data_;
  // Stays as given to the constructor; it tells which of the two kinds of message this object is.
  bool topLevel_;
};

// Unlike MessageImpl, an attachment edits its own props_ map rather than data_->props, so the
// shared AttachData does not change just because a property is set.
class AttachImpl : public PropObject<IAttach> {
 public:
  AttachImpl(std::shared_ptr<StoreState> state, std::shared_ptr<MessageData> owner, ULONG num,
             std::shared_ptr<AttachData> data, bool readOnly);
  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT SaveChanges(ULONG flags) override;

 protected:
  PropMap& Props() override { return props_; }
  bool ComputedProp(ULONG pid, StoredProp& out) override;
  std::vector<ULONG> ComputedIds() override;
  HRESULT OpenObjectProperty(ULONG tag, const IID* iid, ULONG flags, IUnknown** out) override;

 private:
  // Holding the owner's MessageData keeps the message state alive for as long as this attachment
  // object lives, even if the MessageImpl is released first.
  std::shared_ptr<MessageData> owner_;
  ULONG num_;
  std::shared_ptr<AttachData> data_;
  // This is the working copy returned by Props(), kept separate from data_->props.
  PropMap props_;
};

class FolderImpl : public PropObject<IMAPIFolder> {
 public:
  FolderImpl(std::shared_ptr<StoreState> state, int64_t id, int64_t parentId, PropMap props, bool readOnly = false);
  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetContentsTable(ULONG flags, IMAPITable** table) override;
  HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) override;
  HRESULT OpenEntry(ULONG cbEntryId, const void* entryId, const IID* iid, ULONG flags, ULONG* objType,
                    IUnknown** out) override;
  HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) override;
  HRESULT DeleteMessages(const ENTRYLIST* messages, ULONG uiParam, void* progress, ULONG flags) override;
  HRESULT CreateFolder(ULONG folderType, const char* name, const char* comment, const IID* iid, ULONG flags,
                       IMAPIFolder** folder) override;
  HRESULT DeleteFolder(ULONG cbEntryId, const void* entryId, ULONG uiParam, void* progress, ULONG flags) override;

 protected:
  PropMap& Props() override { return props_; }
  bool ComputedProp(ULONG pid, StoredProp& out) override;
  std::vector<ULONG> ComputedIds() override;
  // Takes the changed properties and the deleted ids, the same two things that
  // StoreDatabase::WriteProps takes; only the folder and store classes override it here.
  HRESULT PropsChanged(const PropMap& changed, const std::vector<ULONG>& deleted) override;

 private:
  // These are database object ids, the same int64_t ids that StoreDatabase uses and that
  // StoreState::EntryIdOf turns into entry ids.
  int64_t id_;
  int64_t parentId_;
  PropMap props_;
};

class MsgStoreImpl : public PropObject<IMsgStore> {
 public:
  MsgStoreImpl(std::shared_ptr<StoreState> state, PropMap props, bool readOnly);
  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT OpenEntry(ULONG cbEntryId, const void* entryId, const IID* iid, ULONG flags, ULONG* objType,
                    IUnknown** out) override;
  HRESULT StoreLogoff(ULONG* flags) override;

 protected:
  PropMap& Props() override { return props_; }
  bool ComputedProp(ULONG pid, StoredProp& out) override;
  std::vector<ULONG> ComputedIds() override;
  HRESULT PropsChanged(const PropMap& changed, const std::vector<ULONG>& deleted) override;

 private:
  PropMap props_;
};

// Opens a folder or message of the store by long-term entry id; an empty id
// opens the root folder.
HRESULT OpenStoreObject(const std::shared_ptr<StoreState>& state, ULONG cb, const void* entryId, ULONG flags,
                        ULONG* objType, IUnknown** out);
// Rows of a folder's children (messages or folders) for the given columns.
HRESULT LoadChildRows(const std::shared_ptr<StoreState>& state, int64_t folderId, ObjectKind kind,
                      const std::vector<ULONG>& columns, std::vector<TableRow>& rows);

}  // namespace mapi
