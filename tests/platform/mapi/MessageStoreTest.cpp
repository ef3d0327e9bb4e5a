/*
 * Tests the message store through its MAPI interfaces. The MapiStoreHome fixture supplies home_,
 * path_ and NewStore, and the tests reopen the file NewStore made through path_. Each test builds
 * folders, messages, recipients, attachments or named properties, and many then release everything
 * in an inner scope and reopen the file with OpenMessageStore to check what was kept. Small
 * helpers read and write one text property, open the folder whose entry id the store keeps under a
 * given tag, and hold interface pointers so Release runs at scope end. Other tests cover one-off
 * entry ids, chained MAPI memory, the property codec, text width conversion, read-only sessions
 * and large values with and without a temporary directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "MapiStoreHome.h"
#include "platform/mapi/EntryIds.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropTags.h"

using namespace mapi;

namespace {

// Holds one interface pointer and calls Release on it at scope end if it was set; the tests fill p
// either by brace initialization or by passing &p to a creating call.
template <class I>
struct Ref {
  I* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  I* operator->() { return p; }
};

// Binary values are copied with their exact length, so embedded zero bytes survive, and any other
// type is read as an 8-bit C string. A failed read gives the text "<missing>" instead of an error,
// so callers compare against that. The buffer from HrGetOneProp is freed before returning.
std::string GetText(IMAPIProp* object, ULONG tag) {
  SPropValue* v = nullptr;
  if (FAILED(HrGetOneProp(object, tag, &v))) return "<missing>";
  std::string text = PROP_TYPE(v->ulPropTag) == PT_BINARY
                         ? std::string(reinterpret_cast<char*>(v->Value.bin.lpb), v->Value.bin.cb)
                         : std::string(v->Value.lpszA);
  MAPIFreeBuffer(v);
  return text;
}

// The value points into text, which must outlive the call; on failure the ASSERT returns from this
// helper, while the calling test goes on running.
void SetText(IMAPIProp* object, ULONG tag, const std::string& text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(text.c_str());
  ASSERT_EQ(S_OK, HrSetOneProp(object, &v));
}

// Reads the binary entry id the store keeps under tag, opens it with best access and returns the
// result as a folder that the caller must release.
IMAPIFolder* OpenFolderByProp(IMsgStore* store, ULONG tag) {
  SPropValue* id = nullptr;
  EXPECT_EQ(S_OK, HrGetOneProp(store, tag, &id));
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  EXPECT_EQ(S_OK, store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, nullptr, MAPI_BEST_ACCESS, &type, &unknown));
  MAPIFreeBuffer(id);
  EXPECT_EQ(MAPI_FOLDER, type);
  return static_cast<IMAPIFolder*>(unknown);
}

// The entry id is binary, so GetText returns it byte for byte, or "<missing>" while the object has
// none.
std::string EntryIdOf(IMAPIProp* object) { return GetText(object, PR_ENTRYID); }

}  // namespace

// The four standard folders must be listed below the IPM subtree in exactly this row order, and
// the outbox id the store keeps must open the folder of that name.
TEST_F(MapiStoreHome, NewStoreHasTheStandardFoldersUnderTheIpmSubtree) {
  Ref<IMsgStore> store{NewStore()};
  Ref<IMAPIFolder> root{OpenFolderByProp(store.p, PR_IPM_SUBTREE_ENTRYID)};
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, root->GetHierarchyTable(0, &raw));
  Ref<IMAPITable> table{raw};
  SRowSet* rows = nullptr;
  // One column only, so lpProps[0] of each row is the display name.
  SPropTagArray cols{1, {PR_DISPLAY_NAME}};
  ASSERT_EQ(S_OK, HrQueryAllRows(table.p, &cols, nullptr, nullptr, 0, &rows));
  std::vector<std::string> names;
  for (ULONG i = 0; i < rows->cRows; ++i) names.push_back(rows->aRow[i].lpProps[0].Value.lpszA);
  FreeProws(rows);
  EXPECT_EQ((std::vector<std::string>{"Inbox", "Outbox", "Sent Items", "Deleted Items"}), names);
  Ref<IMAPIFolder> outbox{OpenFolderByProp(store.p, PR_IPM_OUTBOX_ENTRYID)};
  EXPECT_EQ("Outbox", GetText(outbox.p, PR_DISPLAY_NAME));
}

TEST_F(MapiStoreHome, MessageSurvivesReopenWithRecipientsAttachmentsAndEmbeddedMessage) {
  std::string entryId;
  std::string big(300000, '\0');
  // Byte i is i*7 + i/512 truncated to 8 bits, e.g. i = 600 gives 4200 + 1 = 4201, stored as 105,
  // so data that is shifted or cut short does not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  {
    // The inner scope releases the message, the folder and the store before the file is opened
    // again below.
    Ref<IMsgStore> store{NewStore()};
    Ref<IMAPIFolder> inbox{OpenFolderByProp(store.p, PR_IPM_OUTBOX_ENTRYID)};
    Ref<IMessage> msg;
    ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &msg.p));
    SetText(msg.p, PR_SUBJECT, "Fax to 0301234");
    // Before the first SaveChanges the message has no entry id, so GetText returns its marker.
    EXPECT_EQ("<missing>", EntryIdOf(msg.p)) << "no entry id before the first save";
    // Two recipients, then one removed by row id.
    SPropValue r1[2] = {}, r2[2] = {};
    r1[0].ulPropTag = PR_DISPLAY_NAME;
    r1[0].Value.lpszA = const_cast<char*>("Anna");
    r1[1].ulPropTag = PR_RECIPIENT_TYPE;
    r1[1].Value.l = MAPI_TO;
    r2[0].ulPropTag = PR_DISPLAY_NAME;
    r2[0].Value.lpszA = const_cast<char*>("Bert");
    r2[1].ulPropTag = PR_RECIPIENT_TYPE;
    r2[1].Value.l = MAPI_CC;
    // Laid out like ADRLIST: a row count followed by rows of a reserved word, a value count and
    // the values; here there are two rows of two values each.
    struct { ULONG cRows; SRow rows[2]; } list{2, {{0, 2, r1}, {0, 2, r2}}};
    ASSERT_EQ(S_OK, msg->ModifyRecipients(MODRECIP_ADD, reinterpret_cast<ADRLIST*>(&list)));
    SPropValue rowId{};
    rowId.ulPropTag = PR_ROWID;
    rowId.Value.l = 0;
    // The recipient to remove is named by PR_ROWID; row id 0 is the first one added, so only the
    // CC recipient must remain after reopening.
    struct { ULONG cRows; SRow rows[1]; } removal{1, {{0, 1, &rowId}}};
    ASSERT_EQ(S_OK, msg->ModifyRecipients(MODRECIP_REMOVE, reinterpret_cast<ADRLIST*>(&removal)));
    // An attachment by value written through a stream.
    Ref<IAttach> attach;
    ULONG num = 0;
    ASSERT_EQ(S_OK, msg->CreateAttach(nullptr, 0, &num, &attach.p));
    IUnknown* unknown = nullptr;
    // MAPI_CREATE starts an empty value behind the stream. The bytes reach the attachment only
    // after Commit, and the attachment reaches the message only after its own SaveChanges.
    ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &unknown));
    auto* stream = static_cast<IStream*>(unknown);
    ASSERT_EQ(S_OK, stream->Write(big.data(), static_cast<ULONG>(big.size()), nullptr));
    ASSERT_EQ(S_OK, stream->Commit(0));
    stream->Release();
    // KEEP_OPEN_READWRITE leaves attach usable after the save; the Ref still releases it at scope
    // end.
    ASSERT_EQ(S_OK, attach->SaveChanges(KEEP_OPEN_READWRITE));
    // An embedded message in a second attachment.
    Ref<IAttach> holder;
    ASSERT_EQ(S_OK, msg->CreateAttach(nullptr, 0, &num, &holder.p));
    // Opening PR_ATTACH_DATA_OBJ as IMessage creates an embedded message. The saves go innermost
    // first: the inner message, then its holder, then the outer message, so each level includes
    // the one below.
    ASSERT_EQ(S_OK, holder->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, &unknown));
    auto* inner = static_cast<IMessage*>(unknown);
    SetText(inner, PR_SUBJECT, "inner");
    ASSERT_EQ(S_OK, inner->SaveChanges(0));
    inner->Release();
    ASSERT_EQ(S_OK, holder->SaveChanges(0));
    ASSERT_EQ(S_OK, msg->SaveChanges(KEEP_OPEN_READWRITE));
    entryId = EntryIdOf(msg.p);
    // The saved entry id must be exactly 32 bytes long.
    ASSERT_EQ(32u, entryId.size());
  }
  Ref<IMsgStore> store;
  std::string problem;
  ASSERT_EQ(S_OK, OpenMessageStore(path_, MAPI_BEST_ACCESS, &store.p, problem));
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  // Flags 0 open the message for reading only.
  ASSERT_EQ(S_OK, store->OpenEntry(static_cast<ULONG>(entryId.size()), entryId.data(), nullptr, 0, &type, &unknown));
  Ref<IMessage> msg{static_cast<IMessage*>(unknown)};
  EXPECT_EQ("Fax to 0301234", GetText(msg.p, PR_SUBJECT));
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, msg->GetRecipientTable(0, &raw));
  Ref<IMAPITable> recipients{raw};
  SRowSet* rows = nullptr;
  SPropTagArray cols{1, {PR_DISPLAY_NAME}};
  ASSERT_EQ(S_OK, HrQueryAllRows(recipients.p, &cols, nullptr, nullptr, 0, &rows));
  ASSERT_EQ(1u, rows->cRows);
  EXPECT_STREQ("Bert", rows->aRow[0].lpProps[0].Value.lpszA);
  FreeProws(rows);
  Ref<IAttach> attach;
  // Attachment numbers follow creation order: 0 holds the stream-written bytes and 1 holds the
  // embedded message.
  ASSERT_EQ(S_OK, msg->OpenAttach(0, nullptr, 0, &attach.p));
  // Compares all 300000 bytes; GetText keeps zero bytes because the value is binary.
  EXPECT_TRUE(GetText(attach.p, PR_ATTACH_DATA_BIN) == big) << "attachment bytes differ after reopening";
  Ref<IAttach> holder;
  ASSERT_EQ(S_OK, msg->OpenAttach(1, nullptr, 0, &holder.p));
  ASSERT_EQ(S_OK, holder->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &unknown));
  Ref<IMessage> inner{static_cast<IMessage*>(unknown)};
  EXPECT_EQ("inner", GetText(inner.p, PR_SUBJECT));
}

// A message that was created but never saved must not show up in the folder's contents table once
// it has been released.
TEST_F(MapiStoreHome, UnsavedMessageLeavesNothingBehind) {
  Ref<IMsgStore> store{NewStore()};
  Ref<IMAPIFolder> inbox{OpenFolderByProp(store.p, PR_IPM_OUTBOX_ENTRYID)};
  {
    Ref<IMessage> msg;
    ASSERT_EQ(S_OK, inbox->CreateMessage(nullptr, 0, &msg.p));
    SetText(msg.p, PR_SUBJECT, "never saved");
  }
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, inbox->GetContentsTable(0, &raw));
  Ref<IMAPITable> table{raw};
  // Starting from 99 means a call that leaves count untouched cannot pass.
  ULONG count = 99;
  ASSERT_EQ(S_OK, table->GetRowCount(0, &count));
  EXPECT_EQ(0u, count);
}

// An unknown name is reported until it is created, creating it again returns the same id, the id
// maps back to the same name, every id is at least 0x8000, and distinct names get distinct ids.
TEST_F(MapiStoreHome, NamedPropertiesAreStablePerStoreAndRoundTrip) {
  Ref<IMsgStore> store{NewStore()};
  // The cases are one string in two letter cases, a numeric name, and the first string again in
  // another property set. The final check requires all four ids to differ, so names are told apart
  // by case and by set.
  struct Case {
    const GUID* set;
    ULONG kind;
    const char* name;
    LONG number;
  } cases[] = {{&PS_PUBLIC_STRINGS, MNID_STRING, "FaxStatus", 0},
               {&PS_PUBLIC_STRINGS, MNID_STRING, "faxstatus", 0},
               {&PSETID_Common, MNID_ID, nullptr, 0x8520},
               {&PSETID_Common, MNID_STRING, "FaxStatus", 0}};
  std::vector<ULONG> ids;
  for (const Case& c : cases) {
    // Numeric cases carry no string; the empty wide string only keeps wide.data() valid.
    std::u16string wide = c.name ? Utf8ToUtf16(c.name) : u"";
    MAPINAMEID name{const_cast<GUID*>(c.set), c.kind, {}};
    if (c.kind == MNID_STRING) name.Kind.lpwstrName = wide.data();
    else name.Kind.lID = c.number;
    MAPINAMEID* names[1] = {&name};
    SPropTagArray* tags = nullptr;
    // Without MAPI_CREATE an unknown name gives the warning, yet tags is still filled in and must
    // be freed.
    EXPECT_EQ(MAPI_W_ERRORS_RETURNED, store->GetIDsFromNames(1, names, 0, &tags)) << "unknown without MAPI_CREATE";
    MAPIFreeBuffer(tags);
    ASSERT_EQ(S_OK, store->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
    ULONG id = PROP_ID(tags->aulPropTag[0]);
    MAPIFreeBuffer(tags);
    // A second call with MAPI_CREATE must return the id the first call created, not a new one.
    ASSERT_EQ(S_OK, store->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
    EXPECT_EQ(id, PROP_ID(tags->aulPropTag[0])) << "same name, same id";
    // And back to the name.
    ULONG count = 0;
    MAPINAMEID** back = nullptr;
    // GetNamesFromIDs takes the address of the tag array; the names come back in one buffer freed
    // with MAPIFreeBuffer.
    ASSERT_EQ(S_OK, store->GetNamesFromIDs(&tags, nullptr, 0, &count, &back));
    ASSERT_EQ(1u, count);
    EXPECT_TRUE(*back[0]->lpguid == *c.set);
    EXPECT_EQ(c.kind, back[0]->ulKind);
    if (c.kind == MNID_STRING) EXPECT_EQ(wide, std::u16string(back[0]->Kind.lpwstrName));
    else EXPECT_EQ(c.number, back[0]->Kind.lID);
    MAPIFreeBuffer(back);
    MAPIFreeBuffer(tags);
    EXPECT_GE(id, 0x8000u);
    ids.push_back(id);
  }
  // After sorting, equal ids sit next to each other, so adjacent_find returning end proves all
  // four differ.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end())) << "different names share an id";
}

// A file that is not a store of this program must be refused with MAPI_E_CORRUPT_STORE and its
// path named in problem. Creating a store over it must be refused too, and its bytes must stay
// unchanged.
TEST_F(MapiStoreHome, ForeignOrCorruptFileIsRefusedAndLeftUntouched) {
  struct Case {
    const char* label;
    std::string content;
  } cases[] = {
      {"text file", "this is not a database\n"},
      {"truncated sqlite header", std::string("SQLite format 3\0", 16) + std::string(100, '\x01')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    { std::ofstream(path_, std::ios::binary) << c.content; }
    // The temporary ofstream above was destroyed at the end of its statement, so the file is
    // complete and closed before the store reads it.
    IMsgStore* store = nullptr;
    std::string problem;
    EXPECT_EQ(MAPI_E_CORRUPT_STORE, OpenMessageStore(path_, MAPI_BEST_ACCESS, &store, problem));
    EXPECT_EQ(nullptr, store);
    EXPECT_NE(std::string::npos, problem.find(path_)) << problem;
    // Creating a store where a file already exists is refused as a collision instead of
    // overwriting the file.
    EXPECT_EQ(MAPI_E_COLLISION, CreateMessageStore(path_, "x", problem));
    std::ifstream in(path_, std::ios::binary);
    // The file is read back whole to confirm that neither call changed it.
    EXPECT_EQ(c.content, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // A real SQLite database of another program.
  std::filesystem::remove(path_);
  // Needs the sqlite3 command-line tool; it creates a valid database holding one unrelated table.
  ASSERT_EQ(0, std::system(("sqlite3 " + path_ + " 'CREATE TABLE t(x); INSERT INTO t VALUES(42);'").c_str()));
  auto before = std::filesystem::file_size(path_);
  IMsgStore* store = nullptr;
  std::string problem;
  EXPECT_EQ(MAPI_E_CORRUPT_STORE, OpenMessageStore(path_, MAPI_BEST_ACCESS, &store, problem));
  // A valid SQLite file with other tables gets its own reason in problem.
  EXPECT_NE(std::string::npos, problem.find("another program")) << problem;
  // The unchanged size and the absence of a -wal file show the open attempt neither wrote to the
  // foreign database nor changed its journal mode.
  EXPECT_EQ(before, std::filesystem::file_size(path_));
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal")) << "the foreign file was switched to WAL";
}

// One-off entry ids for ANSI text, Unicode text and the no-rich-info flag must carry the fixed 16
// bytes at offset 4 and parse back to the same fields and flags.
TEST(OneOffEntryId, PublishedLayoutRoundTrips) {
  struct Case {
    const char* label;
    ULONG flags;
    const char* name;
    const char* type;
    const char* address;
  } cases[] = {{"ansi", 0, "Fax Anna", "FAX", "0301234"},
               {"unicode", MAPI_UNICODE, "Jörg", "SMTP", "j@example.org"},
               {"no rich info", MAPI_SEND_NO_RICH_INFO, "", "FAX", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ULONG size = 0;
    void* id = nullptr;
    // The id is allocated for the caller and freed with MAPIFreeBuffer at the end of each case.
    ASSERT_EQ(S_OK, CreateOneOff(c.name, c.type, c.address, c.flags, &size, &id));
    auto* bytes = static_cast<uint8_t*>(id);
    const uint8_t uid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
    // Bytes 4 to 19 of the id must equal uid.
    EXPECT_EQ(0, std::memcmp(bytes + 4, uid, 16));
    OneOffAddress parsed;
    ASSERT_EQ(S_OK, ParseOneOff(id, size, parsed));
    EXPECT_EQ(c.name, parsed.displayName);
    EXPECT_EQ(c.type, parsed.addressType);
    EXPECT_EQ(c.address, parsed.address);
    EXPECT_EQ((c.flags & MAPI_UNICODE) != 0, parsed.unicode);
    EXPECT_EQ((c.flags & MAPI_SEND_NO_RICH_INFO) != 0, parsed.noRichInfo);
    // Dropping the last byte must make parsing fail, so the parser checks its fields against size.
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, ParseOneOff(id, size - 1, parsed)) << "cut short";
    MAPIFreeBuffer(id);
  }
}

// Blocks from MAPIAllocateMore hang off their parent: one parent and five children count as 6
// blocks, and freeing the parent alone brings the count back to where it was.
TEST(MapiMemory, FreeingTheParentFreesItsChildren) {
  long before = MapiBlocksInUse();
  void* parent = nullptr;
  ASSERT_EQ(S_OK, MAPIAllocateBuffer(64, &parent));
  for (int i = 0; i < 5; ++i) {
    void* child = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateMore(32, parent, &child));
    // Filling all 32 bytes of each child shows that each child really has its full size.
    std::memset(child, 0xAB, 32);
  }
  EXPECT_EQ(before + 6, MapiBlocksInUse());
  MAPIFreeBuffer(parent);
  EXPECT_EQ(before, MapiBlocksInUse());
  // MAPIAllocateMore needs a parent block; null is refused.
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, MAPIAllocateMore(8, nullptr, &parent));
}

// Every property type the codec keeps, including multi-valued ones with an empty string and an
// empty binary, must encode, decode and encode again to the same bytes. A copy cut one byte short
// must be refused.
TEST(PropCodec, EveryKeptTypeRoundTrips) {
  int16_t shorts[] = {-1, 7};
  char* strings[] = {const_cast<char*>("a"), const_cast<char*>(""), const_cast<char*>("xyz")};
  uint8_t b1[] = {1, 2, 3};
  SBinary bins[] = {{3, b1}, {0, nullptr}};
  GUID guid = PS_PUBLIC_STRINGS;
  std::vector<SPropValue> values(8);
  values[0].ulPropTag = PROP_TAG(PT_I2, 0x6001); values[0].Value.i = -5;
  values[1].ulPropTag = PROP_TAG(PT_DOUBLE, 0x6002); values[1].Value.dbl = 2.5;
  values[2].ulPropTag = PROP_TAG(PT_SYSTIME, 0x6003); values[2].Value.ft = {0x12345678, 0x01D00000};
  values[3].ulPropTag = PROP_TAG(PT_CLSID, 0x6004); values[3].Value.lpguid = &guid;
  values[4].ulPropTag = PROP_TAG(PT_MV_I2, 0x6005); values[4].Value.MVi = {2, shorts};
  values[5].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6006); values[5].Value.MVszA = {3, strings};
  values[6].ulPropTag = PROP_TAG(PT_MV_BINARY, 0x6007); values[6].Value.MVbin = {2, bins};
  values[7].ulPropTag = PROP_TAG(PT_I8, 0x6008); values[7].Value.li = -1234567890123LL;
  for (const SPropValue& v : values) {
    SCOPED_TRACE(v.ulPropTag);
    std::string bytes;
    ASSERT_TRUE(EncodeProp(v, bytes));
    void* parent = nullptr;
    // Decoded pieces are allocated as children of parent, so freeing parent at the end of each
    // pass releases them all.
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(8, &parent));
    SPropValue back{};
    // The tag is passed in so DecodeProp knows which type to rebuild from the bytes.
    ASSERT_EQ(S_OK, DecodeProp(v.ulPropTag, bytes, parent, back));
    std::string again;
    ASSERT_TRUE(EncodeProp(back, again));
    // Comparing the re-encoded bytes checks the round trip for every type without writing an
    // equality test for each type.
    EXPECT_EQ(bytes, again);
    // Encodings of one byte or less are not cut short, because the cut copy would be empty.
    if (bytes.size() > 1) {
      EXPECT_EQ(MAPI_E_CORRUPT_DATA, DecodeProp(v.ulPropTag, bytes.substr(0, bytes.size() - 1), parent, back));
    }
    MAPIFreeBuffer(parent);
  }
}

// Text set in one width can be read in the other. 8-bit text is taken as Windows-1252, and wide
// text narrowed to it turns characters outside that code page into '?'.
TEST_F(MapiStoreHome, TextsAreGivenInTheWidthAskedFor) {
  Ref<IMsgStore> store{NewStore()};
  Ref<IMAPIFolder> outbox{OpenFolderByProp(store.p, PR_IPM_OUTBOX_ENTRYID)};
  Ref<IMessage> msg;
  ASSERT_EQ(S_OK, outbox->CreateMessage(nullptr, 0, &msg.p));
  // In Windows-1252 these two high bytes are ü and ß, and they must come back as those wide
  // characters.
  SetText(msg.p, PR_SUBJECT, "Gr\xFC\xDF");  // Windows-1252
  std::u16string wide = u"Fax \u00E9\u20AC\u0416";
  SPropValue w{};
  w.ulPropTag = PR_BODY_W;
  w.Value.lpszW = wide.data();
  ASSERT_EQ(S_OK, HrSetOneProp(msg.p, &w));
  SPropValue* v = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(msg.p, PR_SUBJECT_W, &v));
  EXPECT_EQ(u"Gr\u00FC\u00DF", std::u16string(v->Value.lpszW));
  MAPIFreeBuffer(v);
  ASSERT_EQ(S_OK, HrGetOneProp(msg.p, PR_BODY, &v));
  // The expected result is é as 0xE9, the euro sign as 0x80 and the Cyrillic letter as '?'.
  EXPECT_STREQ("Fax \xE9\x80?", v->Value.lpszA) << "the euro sign is Windows-1252's, what is outside becomes ?";
  MAPIFreeBuffer(v);
}

// A store opened with flags 0 gives objects that refuse creation and property changes with
// MAPI_E_NO_ACCESS, even when an entry is opened asking for best access.
TEST_F(MapiStoreHome, ObjectsOpenedForReadingRefuseChanges) {
  // Creates the store file and releases it at once, so only the read-only session below holds it
  // open.
  NewStore()->Release();
  Ref<IMsgStore> store;
  std::string problem;
  ASSERT_EQ(S_OK, OpenMessageStore(path_, 0, &store.p, problem));
  SPropValue* id = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(store.p, PR_IPM_OUTBOX_ENTRYID, &id));
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  ASSERT_EQ(S_OK, store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, nullptr, MAPI_BEST_ACCESS, &type, &unknown));
  MAPIFreeBuffer(id);
  Ref<IMAPIFolder> folder{static_cast<IMAPIFolder*>(unknown)};
  IMessage* msg = nullptr;
  EXPECT_EQ(MAPI_E_NO_ACCESS, folder->CreateMessage(nullptr, 0, &msg));
  IMAPIFolder* sub = nullptr;
  EXPECT_EQ(MAPI_E_NO_ACCESS, folder->CreateFolder(FOLDER_GENERIC, "x", nullptr, nullptr, 0, &sub));
  SPropValue v{};
  v.ulPropTag = PR_COMMENT;
  v.Value.lpszA = const_cast<char*>("x");
  EXPECT_EQ(MAPI_E_NO_ACCESS, HrSetOneProp(folder.p, &v));
  EXPECT_EQ(MAPI_E_NO_ACCESS, HrSetOneProp(store.p, &v));
}

namespace {

// Reads a property through HrReadPropStream and appends every piece the callback receives; the
// callback returns true each time.
std::string StreamedValue(IMAPIProp* object, ULONG tag) {
  std::string out;
  EXPECT_EQ(S_OK, HrReadPropStream(object, tag, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  }));
  return out;
}

// Byte i is (i*131 + seed) >> 3 truncated to 8 bits; with seed 2, i = 1 gives 133 >> 3 = 16.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

// What GetProps, the property stream and the attachment table say about
// attachment `num`.
void ExpectAttachment(IMessage* message, ULONG num, const std::string& data) {
  Ref<IAttach> attach;
  // Each call opens the attachment afresh with flags 0, so it sees the saved state and not changes
  // pending on another open copy.
  ASSERT_EQ(S_OK, message->OpenAttach(num, nullptr, 0, &attach.p));
  EXPECT_TRUE(GetText(attach.p, PR_ATTACH_DATA_BIN) == data) << "GetProps gives other bytes";
  EXPECT_TRUE(StreamedValue(attach.p, PR_ATTACH_DATA_BIN) == data) << "the stream gives other bytes";
  Ref<IMAPITable> table;
  ASSERT_EQ(S_OK, message->GetAttachmentTable(0, &table.p));
  SRowSet* rows = nullptr;
  SPropTagArray columns{1, {PR_ATTACH_SIZE}};
  ASSERT_EQ(S_OK, HrQueryAllRows(table.p, &columns, nullptr, nullptr, 0, &rows));
  // The row is picked by num, so this relies on the table listing attachments in creation order.
  ASSERT_GT(rows->cRows, num);
  // PR_ATTACH_SIZE must equal the byte count of data.
  EXPECT_EQ(static_cast<LONG>(data.size()), rows->aRow[num].lpProps[0].Value.l);
  FreeProws(rows);
}

}  // namespace

// Runs the same checks twice, once with TMPDIR on an existing directory and once on a missing one,
// each round in its own store file. The values must come back whole both in the open session and
// after reopening.
TEST_F(MapiStoreHome, LargeValuesComeBackWholeWhetherOrNotATemporaryFileCanBeMade) {
  std::filesystem::create_directory(home_ + "/tmp");
  const struct {
    const char* name;
    std::string tmpdir;
  } places[] = {{"in temporary files", home_ + "/tmp"}, {"in memory: no temporary directory", home_ + "/missing"}};
  // Saves TMPDIR so it can be restored or removed after the loop.
  std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  int round = 0;
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    ::setenv("TMPDIR", place.tmpdir.c_str(), 1);
    // A new path each round, large0.store and then large1.store, so the second round does not open
    // the first round's store.
    path_ = home_ + "/large" + std::to_string(round++) + ".store";
    const std::string set = Pattern(600000, 1);
    // Written through the stream in pieces, with a gap that reads as zeros.
    const std::string head = Pattern(100000, 2), tail = Pattern(1000, 3);
    // The stream gets 100000 bytes, then a seek to 400000, then 1000 bytes: 401000 bytes in all,
    // and the 300000 skipped bytes must read as zeros.
    const std::string streamed = head + std::string(300000, '\0') + tail;
    std::string entryId;
    {
      Ref<IMsgStore> store{NewStore()};
      Ref<IMAPIFolder> outbox{OpenFolderByProp(store.p, PR_IPM_OUTBOX_ENTRYID)};
      Ref<IMessage> message;
      ASSERT_EQ(S_OK, outbox->CreateMessage(nullptr, 0, &message.p));
      ULONG num = 0;
      {
        Ref<IAttach> attach;
        ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &num, &attach.p));
        SPropValue data{};
        data.ulPropTag = PR_ATTACH_DATA_BIN;
        // The 600000 bytes are set in one SetProps call, not through a stream.
        data.Value.bin = {static_cast<ULONG>(set.size()), reinterpret_cast<LPBYTE>(const_cast<char*>(set.data()))};
        ASSERT_EQ(S_OK, HrSetOneProp(attach.p, &data));
        ASSERT_EQ(S_OK, attach->SaveChanges(0));
      }
      {
        Ref<IAttach> attach;
        ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &num, &attach.p));
        IUnknown* unknown = nullptr;
        ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &unknown));
        Ref<IStream> stream{static_cast<IStream*>(unknown)};
        ASSERT_EQ(S_OK, stream->Write(head.data(), static_cast<ULONG>(head.size()), nullptr));
        // Seeking past the end before writing leaves the gap that must read back as zeros.
        ASSERT_EQ(S_OK, stream->Seek(static_cast<int64_t>(head.size() + 300000), STREAM_SEEK_SET, nullptr));
        ASSERT_EQ(S_OK, stream->Write(tail.data(), static_cast<ULONG>(tail.size()), nullptr));
        ASSERT_EQ(S_OK, stream->Commit(0));
        ASSERT_EQ(S_OK, attach->SaveChanges(0));
      }
      // Checked once before the message is saved and again after reopening.
      ExpectAttachment(message.p, 0, set);
      ExpectAttachment(message.p, 1, streamed);
      ASSERT_EQ(S_OK, message->SaveChanges(0));
      entryId = EntryIdOf(message.p);
    }
    Ref<IMsgStore> store;
    std::string problem;
    ASSERT_EQ(S_OK, OpenMessageStore(path_, MAPI_BEST_ACCESS, &store.p, problem)) << problem;
    IUnknown* unknown = nullptr;
    ULONG type = 0;
    ASSERT_EQ(S_OK, store->OpenEntry(static_cast<ULONG>(entryId.size()), entryId.data(), nullptr, MAPI_BEST_ACCESS,
                                     &type, &unknown));
    Ref<IMessage> message{static_cast<IMessage*>(unknown)};
    ExpectAttachment(message.p, 0, set);
    ExpectAttachment(message.p, 1, streamed);

    // A change through the stream counts only once committed, and leaves
    // no other holder of the value changed.
    Ref<IAttach> attach;
    // MAPI_MODIFY is needed for the stream writes below.
    ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, MAPI_MODIFY, &attach.p));
    // The first pass writes "XYZ" and releases the stream without Commit, which must throw the
    // write away. The second pass commits the same write, replacing the first three bytes.
    for (bool commit : {false, true}) {
      IUnknown* opened = nullptr;
      ASSERT_EQ(S_OK, attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_MODIFY, &opened));
      Ref<IStream> stream{static_cast<IStream*>(opened)};
      ASSERT_EQ(S_OK, stream->Write("XYZ", 3, nullptr));
      if (commit) ASSERT_EQ(S_OK, stream->Commit(0));
    }
    // Only the committed write shows: bytes 0 to 2 are replaced and the length stays 600000.
    EXPECT_TRUE(GetText(attach.p, PR_ATTACH_DATA_BIN) == "XYZ" + set.substr(3));
    // A separate OpenAttach still sees the saved bytes, because attach has not called SaveChanges.
    ExpectAttachment(message.p, 0, set);  // the attachment itself is not saved yet
  }
  ::setenv("TMPDIR", oldTmp.c_str(), 1);
  // If TMPDIR was unset before the test, setting it to empty is undone by removing it.
  if (oldTmp.empty()) ::unsetenv("TMPDIR");
  // Any temporary files used during the test must be gone from the directory.
  EXPECT_TRUE(std::filesystem::is_empty(home_ + "/tmp")) << "temporary files have no names to leave behind";
}
