// Several processes on one store: concurrent writers, a writer killed in the
// middle of its saves, a message written by one process and read back bit
// for bit by another, and the folder change numbers every writer moves on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>

#include "MapiStoreHome.h"
#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropTags.h"

using namespace mapi;

namespace {

// Runs `work` in a child process; its exit code is 0 when `work` returned true.
pid_t StartChild(const std::function<bool()>& work) {
  // The child runs work and leaves with _exit, which skips atexit handlers and stdio flushing.
  // This keeps the child from running the parent's cleanup or writing buffered output a second
  // time.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  // In the parent this is the child's pid, or -1 when fork fails.
  return pid;
}

// A normal exit gives its exit code. Death by a signal gives 128 plus the signal number, as shells
// report it; SIGKILL (9) gives 137.
int WaitChild(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Deleter for Owned: releases the reference and ignores null.
struct Released {
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};
template <class I>
using Owned = std::unique_ptr<I, Released>;

// Returns null when the store cannot be opened; the problem text is dropped.
Owned<IMsgStore> OpenStore(const std::string& path) {
  IMsgStore* store = nullptr;
  std::string problem;
  if (FAILED(OpenMessageStore(path, MAPI_BEST_ACCESS, &store, problem))) return nullptr;
  return Owned<IMsgStore>(store);
}

// Opens the folder whose entry id the store gives in PR_IPM_OUTBOX_ENTRYID, or returns null when
// either the id or the folder cannot be had. The id buffer is freed once OpenEntry has used it.
Owned<IMAPIFolder> Inbox(IMsgStore* store) {
  SPropValue* id = nullptr;
  if (FAILED(HrGetOneProp(store, PR_IPM_OUTBOX_ENTRYID, &id))) return nullptr;
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  HRESULT hr = store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, nullptr, MAPI_BEST_ACCESS, &type, &unknown);
  MAPIFreeBuffer(id);
  return Owned<IMAPIFolder>(SUCCEEDED(hr) ? static_cast<IMAPIFolder*>(unknown) : nullptr);
}

// Reproducible pseudo-random bytes from a xorshift sequence seeded with index. A writer and a
// reader in another process derive the same bytes for the same index and size, while different
// indices give different contents.
std::string Payload(int index, size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(index);
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte is the low 8 bits of the state after one step.
    c = static_cast<char>(x);
  }
  return bytes;
}

// The value only borrows text, so the caller must keep the string alive while the value is in use.
SPropValue TextValue(ULONG tag, const char* text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(text);
  return v;
}

// The value only borrows bytes, whose buffer must outlive the value's use.
SPropValue BinaryValue(ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(bytes.size());
  v.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
  return v;
}

// One message with a subject naming it and an attachment of known bytes.
bool SaveNumbered(IMAPIFolder* folder, const std::string& subject, int index, size_t attachmentSize) {
  // Any failed step returns false, and Owned releases whatever was opened. The attachment is saved
  // into the message before the message's own SaveChanges, whose result is the return value.
  IMessage* raw = nullptr;
  if (FAILED(folder->CreateMessage(nullptr, 0, &raw))) return false;
  Owned<IMessage> msg(raw);
  SPropValue subjectValue = TextValue(PR_SUBJECT, subject.c_str());
  if (FAILED(HrSetOneProp(msg.get(), &subjectValue))) return false;
  IAttach* attach = nullptr;
  ULONG num = 0;
  if (FAILED(msg->CreateAttach(nullptr, 0, &num, &attach))) return false;
  Owned<IAttach> owned(attach);
  std::string payload = Payload(index, attachmentSize);
  SPropValue data = BinaryValue(PR_ATTACH_DATA_BIN, payload);
  if (FAILED(HrSetOneProp(attach, &data)) || FAILED(attach->SaveChanges(0))) return false;
  return SUCCEEDED(msg->SaveChanges(0));
}

// Subject -> attachment bytes of every message in the folder.
std::map<std::string, std::string> ReadAll(IMsgStore* store, IMAPIFolder* folder) {
  std::map<std::string, std::string> out;
  IMAPITable* raw = nullptr;
  if (FAILED(folder->GetContentsTable(0, &raw))) return out;
  Owned<IMAPITable> table(raw);
  // The count 2 followed by the tags, read as an SPropTagArray: p[0] is the entry id and p[1] the
  // subject.
  ULONG buffer[3] = {2, PR_ENTRYID, PR_SUBJECT};
  SRowSet* rows = nullptr;
  if (FAILED(HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(buffer), nullptr, nullptr, 0, &rows))) return out;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    const SPropValue* p = rows->aRow[r].lpProps;
    IUnknown* unknown = nullptr;
    ULONG type = 0;
    // A row whose message cannot be opened is left out of the result.
    if (FAILED(store->OpenEntry(p[0].Value.bin.cb, p[0].Value.bin.lpb, nullptr, 0, &type, &unknown))) continue;
    Owned<IMessage> msg(static_cast<IMessage*>(unknown));
    IAttach* attach = nullptr;
    // Kept when attachment 0 is missing or has no data, so such a message never compares equal to
    // a payload.
    std::string bytes = "<no attachment>";
    if (SUCCEEDED(msg->OpenAttach(0, nullptr, 0, &attach))) {
      Owned<IAttach> owned(attach);
      SPropValue* data = nullptr;
      if (SUCCEEDED(HrGetOneProp(attach, PR_ATTACH_DATA_BIN, &data))) {
        bytes.assign(reinterpret_cast<char*>(data->Value.bin.lpb), data->Value.bin.cb);
        MAPIFreeBuffer(data);
      }
    }
    // When messages share a subject, only the last one read is kept.
    out[p[1].Value.lpszA] = bytes;
  }
  FreeProws(rows);
  return out;
}

// Works like Inbox, but for any store property that holds a folder entry id.
Owned<IMAPIFolder> FolderOf(IMsgStore* store, ULONG storeProp) {
  SPropValue* id = nullptr;
  if (FAILED(HrGetOneProp(store, storeProp, &id))) return nullptr;
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  HRESULT hr = store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, nullptr, MAPI_BEST_ACCESS, &type, &unknown);
  MAPIFreeBuffer(id);
  return Owned<IMAPIFolder>(SUCCEEDED(hr) ? static_cast<IMAPIFolder*>(unknown) : nullptr);
}

// -1 when the folder has no change number.
int64_t ChangeNumber(IMAPIFolder* folder) {
  SPropValue* v = nullptr;
  if (FAILED(HrGetOneProp(folder, PR_CONTENTS_CHANGE_NUMBER, &v))) return -1;
  int64_t n = v->Value.li;
  MAPIFreeBuffer(v);
  return n;
}

// The entry id of the folder's first message, empty when none.
std::string FirstEntryId(IMAPIFolder* folder) {
  IMAPITable* raw = nullptr;
  if (FAILED(folder->GetContentsTable(0, &raw))) return {};
  Owned<IMAPITable> table(raw);
  ULONG columns[2] = {1, PR_ENTRYID};
  SRowSet* rows = nullptr;
  if (FAILED(HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(columns), nullptr, nullptr, 0, &rows)))
    return {};
  std::string id;
  // The entry id's bytes are returned as a string; an empty table gives an empty string.
  if (rows->cRows > 0)
    id.assign(reinterpret_cast<char*>(rows->aRow[0].lpProps[0].Value.bin.lpb), rows->aRow[0].lpProps[0].Value.bin.cb);
  FreeProws(rows);
  return id;
}

// Runs SQL straight on the store's database file, opened read-write but not created. Returns true
// only when the open and every statement succeed.
bool ExecSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  // Called even when opening failed, since SQLite may still hand back a handle that must be
  // closed; a null handle is accepted.
  sqlite3_close(db);
  return ok;
}

// Returns the first row of SQLite's integrity_check, which is ok for a sound file. Returns cannot
// open when the file cannot be opened or the check yields no row.
std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace

using StoreProcesses = MapiStoreHome;

// Two child processes open the same store, and each saves 60 messages with 2000-byte attachments
// at the same time. The parent then needs all 120 subjects, each holding the bytes of its index,
// and a sound database.
TEST_F(StoreProcesses, TwoWritersAtOnceLoseNothing) {
  // Creates the store file and releases it, so each process opens the file on its own.
  NewStore()->Release();
  constexpr int kEach = 60;
  auto writer = [this](const char* name) {
    return [this, name] {
      auto store = OpenStore(path_);
      auto folder = store ? Inbox(store.get()) : nullptr;
      if (!folder) return false;
      for (int i = 0; i < kEach; ++i)
        if (!SaveNumbered(folder.get(), std::string(name) + std::to_string(i), i, 2000)) return false;
      return true;
    };
  };
  pid_t a = StartChild(writer("a"));
  pid_t b = StartChild(writer("b"));
  EXPECT_EQ(0, WaitChild(a));
  EXPECT_EQ(0, WaitChild(b));
  auto store = OpenStore(path_);
  ASSERT_TRUE(store);
  auto all = ReadAll(store.get(), Inbox(store.get()).get());
  // 120 distinct subjects means no save by either writer was lost or overwritten.
  EXPECT_EQ(2u * kEach, all.size());
  for (const char* name : {"a", "b"})
    for (int i = 0; i < kEach; ++i) {
      auto found = all.find(name + std::to_string(i));
      ASSERT_NE(all.end(), found) << name << i;
      EXPECT_TRUE(found->second == Payload(i, 2000)) << name << i;
    }
  EXPECT_EQ("ok", IntegrityCheck(path_));
}

// A child saves 50000-byte messages in an endless loop and reports each index on a pipe after
// SaveChanges returns. The parent kills it with SIGKILL once 40 are reported, at whatever point of
// its current save the child has reached.
TEST_F(StoreProcesses, WriterKilledMidSaveLeavesEverySavedMessageWhole) {
  NewStore()->Release();
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe(pipeFds));
  pid_t writer = StartChild([this, &pipeFds] {
    ::close(pipeFds[0]);
    auto store = OpenStore(path_);
    auto folder = store ? Inbox(store.get()) : nullptr;
    // The loop ends only on a failed save or on the kill. Without a folder it never runs, and the
    // child exits with 1.
    for (int i = 0; folder; ++i) {
      if (!SaveNumbered(folder.get(), "m" + std::to_string(i), i, 50000)) return false;
      // Reported only once SaveChanges has returned.
      if (::write(pipeFds[1], &i, sizeof i) != sizeof i) return false;
    }
    return false;
  });
  ::close(pipeFds[1]);
  // The parent has closed its write end, so once the child is dead, read returns 0 and both
  // reading loops end.
  std::set<int> reported;
  int index = 0;
  while (reported.size() < 40 && ::read(pipeFds[0], &index, sizeof index) == sizeof index) reported.insert(index);
  ::kill(writer, SIGKILL);
  // Exit status 128 + SIGKILL shows the child was killed and did not stop on its own.
  EXPECT_EQ(128 + SIGKILL, WaitChild(writer));
  while (::read(pipeFds[0], &index, sizeof index) == sizeof index) reported.insert(index);
  ::close(pipeFds[0]);
  // Indices drained after the kill belong to saves that had returned, so they join the set that
  // must be whole.
  ASSERT_GE(reported.size(), 40u);

  // Checked before the store is reopened, so the file is examined as the killed writer left it.
  EXPECT_EQ("ok", IntegrityCheck(path_));
  auto store = OpenStore(path_);
  ASSERT_TRUE(store);
  auto all = ReadAll(store.get(), Inbox(store.get()).get());
  for (int i : reported) {
    auto found = all.find("m" + std::to_string(i));
    ASSERT_NE(all.end(), found) << "saved message " << i << " is missing";
    EXPECT_TRUE(found->second == Payload(i, 50000)) << "message " << i << " is not whole";
  }
  // Anything beyond the reported ones was committed whole or not at all.
  for (const auto& [subject, bytes] : all) EXPECT_TRUE(bytes == Payload(std::stoi(subject.substr(1)), 50000)) << subject;
}

// One process writes a message with a named property, a recipient, compressed RTF and a 5 MiB
// attachment, then passes its entry id over a pipe. After the child exits, the parent opens the
// message by that id and compares every part.
TEST_F(StoreProcesses, MessageWrittenByOneProcessReadsBackBitForBitInAnother) {
  NewStore()->Release();
  // 5 * 1024 * 1024 = 5242880 bytes of payload 7.
  const std::string attachment = Payload(7, 5 * 1024 * 1024);
  const std::string rtf = "{\\rtf1\\ansi\\deff0 {\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Fax an 030 1234\\par " +
                          std::string(2000, 'x') + "\\par}";
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe(pipeFds));
  pid_t writer = StartChild([&] {
    ::close(pipeFds[0]);
    auto store = OpenStore(path_);
    auto folder = store ? Inbox(store.get()) : nullptr;
    if (!folder) return false;
    IMessage* raw = nullptr;
    if (FAILED(folder->CreateMessage(nullptr, 0, &raw))) return false;
    Owned<IMessage> msg(raw);
    std::u16string name = u"FaxStatus";
    // A string-named property in PS_PUBLIC_STRINGS; MAPI_CREATE has the store assign an id for the
    // name.
    MAPINAMEID id{const_cast<GUID*>(&PS_PUBLIC_STRINGS), MNID_STRING, {}};
    id.Kind.lpwstrName = name.data();
    MAPINAMEID* ids[1] = {&id};
    SPropTagArray* tags = nullptr;
    if (FAILED(msg->GetIDsFromNames(1, ids, MAPI_CREATE, &tags))) return false;
    SPropValue values[4] = {TextValue(PR_SUBJECT, "Fax received"), TextValue(PR_BODY, "plain body"), {}, {}};
    // GetIDsFromNames returns a tag without a usable type, so PT_LONG is set on it. tags can be
    // freed right after, because only the integer tag is kept.
    values[2].ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_LONG);
    values[2].Value.l = 42;
    values[3].ulPropTag = PR_MESSAGE_FLAGS;
    values[3].Value.l = 2;
    MAPIFreeBuffer(tags);
    if (FAILED(msg->SetProps(4, values, nullptr))) return false;
    SPropValue r[3] = {TextValue(PR_DISPLAY_NAME, "Anna"), TextValue(PR_EMAIL_ADDRESS, "0301234"), {}};
    r[2].ulPropTag = PR_RECIPIENT_TYPE;
    r[2].Value.l = MAPI_TO;
    // A local struct with ADRLIST's layout for one row, so no block has to be allocated.
    struct { ULONG cRows; SRow rows[1]; } list{1, {{0, 3, r}}};
    if (FAILED(msg->ModifyRecipients(MODRECIP_ADD, reinterpret_cast<ADRLIST*>(&list)))) return false;
    IUnknown* unknown = nullptr;
    // The RTF is written through WrapCompressedRTFStream over the PR_RTF_COMPRESSED stream. The
    // property therefore holds the compressed form, and the reader must unwrap it the same way.
    if (FAILED(msg->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &unknown))) return false;
    Owned<IStream> compressed(static_cast<IStream*>(unknown));
    IStream* plain = nullptr;
    if (FAILED(WrapCompressedRTFStream(compressed.get(), MAPI_MODIFY, &plain))) return false;
    Owned<IStream> rtfStream(plain);
    // Write and Commit must both succeed before the message is saved.
    if (FAILED(plain->Write(rtf.data(), static_cast<ULONG>(rtf.size()), nullptr)) || FAILED(plain->Commit(0))) return false;
    IAttach* attach = nullptr;
    ULONG num = 0;
    if (FAILED(msg->CreateAttach(nullptr, 0, &num, &attach))) return false;
    Owned<IAttach> ownedAttach(attach);
    SPropValue data = BinaryValue(PR_ATTACH_DATA_BIN, attachment);
    if (FAILED(HrSetOneProp(attach, &data)) || FAILED(attach->SaveChanges(0))) return false;
    // KEEP_OPEN_READWRITE keeps msg usable after the save, so its PR_ENTRYID can still be read.
    if (FAILED(msg->SaveChanges(KEEP_OPEN_READWRITE))) return false;
    SPropValue* entry = nullptr;
    if (FAILED(HrGetOneProp(msg.get(), PR_ENTRYID, &entry))) return false;
    // The entry id goes to the parent in one write, and only a full write counts as success.
    bool ok = ::write(pipeFds[1], entry->Value.bin.lpb, entry->Value.bin.cb) == static_cast<ssize_t>(entry->Value.bin.cb);
    MAPIFreeBuffer(entry);
    return ok;
  });
  ::close(pipeFds[1]);
  // 64 bytes leave room beyond the 32-byte entry id asserted below.
  char entry[64];
  ssize_t entrySize = ::read(pipeFds[0], entry, sizeof entry);
  ::close(pipeFds[0]);
  // The child's exit is awaited before the store is opened, so its save has completed.
  ASSERT_EQ(0, WaitChild(writer));
  ASSERT_EQ(32, entrySize);

  auto store = OpenStore(path_);
  ASSERT_TRUE(store);
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  // The id bytes read from the pipe are used exactly as received.
  ASSERT_EQ(S_OK, store->OpenEntry(32, entry, nullptr, 0, &type, &unknown));
  Owned<IMessage> msg(static_cast<IMessage*>(unknown));
  SPropValue* v = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(msg.get(), PR_SUBJECT, &v));
  EXPECT_STREQ("Fax received", v->Value.lpszA);
  MAPIFreeBuffer(v);
  std::u16string name = u"FaxStatus";
  MAPINAMEID id{const_cast<GUID*>(&PS_PUBLIC_STRINGS), MNID_STRING, {}};
  id.Kind.lpwstrName = name.data();
  MAPINAMEID* ids[1] = {&id};
  SPropTagArray* tags = nullptr;
  // Without MAPI_CREATE, the name must already be mapped in the store, which only the child did.
  ASSERT_EQ(S_OK, msg->GetIDsFromNames(1, ids, 0, &tags)) << "the name is known to the second process";
  ASSERT_EQ(S_OK, HrGetOneProp(msg.get(), CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_LONG), &v));
  EXPECT_EQ(42, v->Value.l);
  MAPIFreeBuffer(v);
  MAPIFreeBuffer(tags);
  ASSERT_EQ(S_OK, msg->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, &unknown));
  Owned<IStream> compressed(static_cast<IStream*>(unknown));
  IStream* plain = nullptr;
  ASSERT_EQ(S_OK, WrapCompressedRTFStream(compressed.get(), 0, &plain));
  Owned<IStream> rtfStream(plain);
  // The buffer is ten bytes longer than the RTF written, so a read that returned extra data would
  // show in the comparison.
  std::string back(rtf.size() + 10, '\0');
  ULONG read = 0;
  ASSERT_EQ(S_OK, plain->Read(back.data(), static_cast<ULONG>(back.size()), &read));
  back.resize(read);
  EXPECT_EQ(rtf, back);
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, msg->GetRecipientTable(0, &raw));
  Owned<IMAPITable> recipients(raw);
  SRowSet* rows = nullptr;
  ULONG cols[3] = {2, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS};
  ASSERT_EQ(S_OK, HrQueryAllRows(raw, reinterpret_cast<SPropTagArray*>(cols), nullptr, nullptr, 0, &rows));
  ASSERT_EQ(1u, rows->cRows);
  EXPECT_STREQ("Anna", rows->aRow[0].lpProps[0].Value.lpszA);
  EXPECT_STREQ("0301234", rows->aRow[0].lpProps[1].Value.lpszA);
  FreeProws(rows);
  IAttach* attach = nullptr;
  ASSERT_EQ(S_OK, msg->OpenAttach(0, nullptr, 0, &attach));
  Owned<IAttach> ownedAttach(attach);
  ASSERT_EQ(S_OK, HrGetOneProp(attach, PR_ATTACH_DATA_BIN, &v));
  ASSERT_EQ(attachment.size(), v->Value.bin.cb);
  // Compares all 5242880 bytes, after the sizes have matched.
  EXPECT_EQ(0, std::memcmp(attachment.data(), v->Value.bin.lpb, attachment.size()));
  MAPIFreeBuffer(v);
}

// PR_CONTENTS_CHANGE_NUMBER of the folder opened by Inbox must change with each change to that
// folder's messages, whether made here, in a child process or by SQL on the file. It must stay the
// same for a save in Sent Items or a plain read.
TEST_F(StoreProcesses, TheContentsChangeNumberMovesWithEveryChangeToTheFolderByAnyWriter) {
  NewStore()->Release();
  auto store = OpenStore(path_);
  ASSERT_TRUE(store);
  auto outbox = Inbox(store.get());
  ASSERT_TRUE(outbox);
  // A first message for the edit and delete cases to find.
  ASSERT_TRUE(SaveNumbered(outbox.get(), "first", 1, 100));
  // Each change runs in a child process, as another program would make it.
  auto inChild = [this](std::function<bool(IMsgStore*, IMAPIFolder*)> change) {
    // The change runs in a forked child with its own store object, and the case succeeds when the
    // child exits with 0.
    return [this, change] {
      return WaitChild(StartChild([this, change] {
               auto other = OpenStore(path_);
               auto folder = other ? Inbox(other.get()) : nullptr;
               return folder && change(other.get(), folder.get());
             })) == 0;
    };
  };
  // Opens the folder's first message for modification, or returns null when the folder is empty or
  // opening fails.
  auto openFirst = [](IMsgStore* s, IMAPIFolder* folder) -> Owned<IMessage> {
    std::string id = FirstEntryId(folder);
    IUnknown* unknown = nullptr;
    ULONG type = 0;
    if (id.empty() || FAILED(s->OpenEntry(static_cast<ULONG>(id.size()), id.data(), nullptr, MAPI_BEST_ACCESS, &type,
                                          &unknown)))
      return nullptr;
    return Owned<IMessage>(static_cast<IMessage*>(unknown));
  };
  // The cases run in order on one folder: the edit and the delete both act on the first message,
  // and messages remain after the delete, so the read case finds a non-empty folder. The SQL case
  // updates rows of the props table directly, so the number must be moved inside the database
  // itself.
  struct Case {
    const char* name;
    std::function<bool()> change;
    bool moves;
  } cases[] = {
      {"a message saved by this process", [&] { return SaveNumbered(outbox.get(), "here", 2, 100); }, true},
      {"a message saved by another process",
       inChild([](IMsgStore*, IMAPIFolder* f) { return SaveNumbered(f, "there", 3, 100); }), true},
      {"a subject edited by another process",
       inChild([&](IMsgStore* s, IMAPIFolder* f) {
         auto msg = openFirst(s, f);
         SPropValue subject = TextValue(PR_SUBJECT, "edited");
         return msg && SUCCEEDED(HrSetOneProp(msg.get(), &subject)) && SUCCEEDED(msg->SaveChanges(0));
       }),
       true},
      {"a message deleted by another process",
       inChild([](IMsgStore*, IMAPIFolder* f) {
         std::string id = FirstEntryId(f);
         SBinary entry{static_cast<ULONG>(id.size()), reinterpret_cast<LPBYTE>(id.data())};
         ENTRYLIST list{1, &entry};
         return !id.empty() && f->DeleteMessages(&list, 0, nullptr, 0) == S_OK;
       }),
       true},
      {"a value changed with plain SQL",
       [&] { return ExecSql(path_, "UPDATE props SET value = 'sql' WHERE pid = 0x0037"); }, true},
      {"a message saved in another folder",
       inChild([](IMsgStore* s, IMAPIFolder*) {
         auto sent = FolderOf(s, PR_IPM_SENTMAIL_ENTRYID);
         return sent && SaveNumbered(sent.get(), "elsewhere", 4, 100);
       }),
       false},
      {"the contents only read", [&] { return !ReadAll(store.get(), outbox.get()).empty(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // before is read fresh for each case, so each case is judged on its own change. A negative
    // value would mean the folder has no change number.
    const int64_t before = ChangeNumber(outbox.get());
    ASSERT_GE(before, 0);
    ASSERT_TRUE(c.change());
    // The same outbox object is read before and after, including after changes made by other
    // processes.
    EXPECT_EQ(c.moves, ChangeNumber(outbox.get()) != before);
  }
}

// Dropping the counting triggers and the contents_changes table gives a store without change
// numbers. Once the store is opened again, a save must still move the number.
TEST_F(StoreProcesses, AStoreMadeBeforeChangeNumbersCountsOnceOpened) {
  NewStore()->Release();
  ASSERT_TRUE(ExecSql(path_,
                      "DROP TRIGGER count_message_insert; DROP TRIGGER count_message_delete; "
                      "DROP TRIGGER count_message_move; DROP TRIGGER count_prop_insert; "
                      "DROP TRIGGER count_prop_update; DROP TRIGGER count_prop_delete; DROP TABLE contents_changes"));
  auto store = OpenStore(path_);
  ASSERT_TRUE(store);
  auto outbox = Inbox(store.get());
  ASSERT_TRUE(outbox);
  // before may be -1 if the folder reports no number; the check only needs it to differ after the
  // save.
  const int64_t before = ChangeNumber(outbox.get());
  ASSERT_TRUE(SaveNumbered(outbox.get(), "counted", 1, 100));
  EXPECT_NE(before, ChangeNumber(outbox.get()));
  // The file is still sound after the dropped objects, the reopening and the save.
  EXPECT_EQ("ok", IntegrityCheck(path_));
}
