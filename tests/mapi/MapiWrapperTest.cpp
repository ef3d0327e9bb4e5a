/*
 * Checks the MAPI wrapper in two groups: helpers that need no logon (error names, property
 * rendering, row sets, entry ids, property copies) and WrapperHome tests that log on through
 * MAPIInitialize and MAPILogonEx. WrapperHome points HOME and the XDG config and data directories
 * at a fresh temporary directory before initialising, so the profiles and stores the tests create
 * live there and are deleted after MAPIUninitialize. Most fixture tests start from DefaultSession,
 * which ensures a default profile and logs on to it, then open the default store or outbox.
 * Failing wrapped calls throw CMAPIException with the result code and a context string.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <functional>

#include "mapi/CopyPropValue.h"
#include "mapi/ErrorName.h"
#include "mapi/MapiWrapper.h"
#include "mapi/PropRender.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MessageStore.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropTags.h"

using namespace mapi;

namespace {

class WrapperHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array. On
    // failure it returns null and the test stops here.
    char pattern[] = "/tmp/mapiwraptestXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    // The environment is set first, so anything MAPIInitialize and later logons read or create
    // goes under the temporary home.
    MAPIInitialize(nullptr);
  }
  void TearDown() override {
    // MAPI is shut down before its files are deleted.
    MAPIUninitialize();
    std::filesystem::remove_all(home_);
  }

  // A null profile name with MAPI_USE_DEFAULT logs on to the default profile. A failed logon is
  // recorded by the EXPECT, but the wrapper is still returned, so callers check it.
  MapiSession Logon(const char* profile) {
    IMAPISession* session = nullptr;
    EXPECT_EQ(S_OK, MAPILogonEx(0, profile, "", MAPI_USE_DEFAULT, &session));
    return MapiSession(session);
  }

  MapiSession DefaultSession() {
    bool created = false;
    std::string problem;
    // created reports whether the profile was made just now. It is not checked, so both a new and
    // an existing profile pass; problem is printed on failure.
    EXPECT_EQ(S_OK, EnsureDefaultProfile(created, problem)) << problem;
    return Logon(nullptr);
  }

  std::string home_;
};

// Zero-initialised, so every union byte beyond the long is zero.
SPropValue LongValue(ULONG tag, LONG v) {
  SPropValue p{};
  p.ulPropTag = tag;
  p.Value.l = v;
  return p;
}

}  // namespace

// Zero gives an empty name. Codes absent from the table read as "Unknown Error" followed by the
// code in lowercase hex.
TEST(ErrorName, KnownUnknownAndZero) {
  struct Case {
    uint32_t code;
    const char* expected;
  } cases[] = {{0, ""},
               {0x8004010F, "MAPI_E_NOT_FOUND"},
               {0x80040102, "MAPI_E_NO_SUPPORT"},
               {0x80040700, "MAPI_E_AMBIGUOUS_RECIP"},
               {0x00040380, "MAPI_W_ERRORS_RETURNED"},
               {0x80040600, "MAPI_E_CORRUPT_STORE"},
               {0x80030070, "STG_E_MEDIUMFULL"},
               {0x80004005, "E_FAIL"},
               {0x8004DEAD, "Unknown Error 8004dead"},
               {0x12345678, "Unknown Error 12345678"}};
  // std::hex prints the failing code in hex beside the mismatch.
  for (const Case& c : cases) EXPECT_EQ(c.expected, ErrorName(static_cast<HRESULT>(c.code))) << std::hex << c.code;
  // A wrapped system error the table does not name reads as the system text.
  EXPECT_EQ(std::string::npos, ErrorName(static_cast<HRESULT>(0x80070002)).find("Unknown Error"));
}

// Four threads each name 2000 unlisted codes from separate 0x1000 ranges. If the name were built
// in shared storage, one thread's text could appear in another's result, which is counted in
// wrong.
TEST(ErrorName, UnknownCodesOnManyThreadsKeepTheirOwnText) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([t, &wrong] {
      for (uint32_t i = 0; i < 2000; ++i) {
        // For thread 1 and i = 5: 0x8004E000 + 0x1000 + 5 = 0x8004F005. i & 0xFFF would wrap only
        // after 4096, which 2000 never reaches, so a thread's codes are all distinct.
        uint32_t code = 0x8004E000u + t * 0x1000 + (i & 0xFFF);
        char expected[40];
        std::snprintf(expected, sizeof expected, "Unknown Error %x", code);
        if (ErrorName(static_cast<HRESULT>(code)) != expected) wrong++;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
}

// One SPropValue v is reused, and each push_back stores a copy, so later changes to v's tag and
// value leave earlier cases intact. Their pointers refer to the local arrays above, which outlive
// the loop.
TEST(PropRender, TextNumberAndVariantByType) {
  uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  LONG longs[] = {1, -2, 30};
  char* strings[] = {const_cast<char*>("a"), const_cast<char*>("b")};
  SPropValue v{};
  struct Case {
    const char* label;
    SPropValue value;
    std::string text;
    double number;
  };
  std::vector<Case> cases;
  v = LongValue(PR_MESSAGE_FLAGS, -7);
  cases.push_back({"long", v, "-7", -7});
  v.ulPropTag = PROP_TAG(PT_I2, 0x6000);
  v.Value.i = -3;
  // The PT_I2 value -3 must come out as -3, not as its unsigned 16-bit form.
  cases.push_back({"short sign-extended", v, "-3", -3});
  v.ulPropTag = PROP_TAG(PT_BOOLEAN, 0x6001);
  v.Value.b = 1;
  cases.push_back({"boolean", v, "True", 1});
  v.ulPropTag = PROP_TAG(PT_DOUBLE, 0x6002);
  v.Value.dbl = 2.5;
  cases.push_back({"double", v, "2.5", 2.5});
  v.ulPropTag = PROP_TAG(PT_ERROR, 0x6003);
  v.Value.err = MAPI_E_NOT_FOUND;
  // An error value renders as the text "NULL" and the number 0.
  cases.push_back({"error", v, "NULL", 0});
  v.ulPropTag = PR_ENTRYID;
  v.Value.bin = {3, bytes};
  // Binary renders as uppercase hex, two digits per byte with no separators; its number is 0.
  cases.push_back({"binary", v, "00AB7F", 0});
  v.Value.bin = {0, nullptr};
  cases.push_back({"empty entry id", v, "", 0});
  v.ulPropTag = PROP_TAG(PT_MV_LONG, 0x6004);
  v.Value.MVl = {3, longs};
  // Multi-value longs are joined with "; ", while multi-value strings below use ";" with no space.
  cases.push_back({"multi long", v, "1; -2; 30", 0});
  v.ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6005);
  v.Value.MVszA = {2, strings};
  cases.push_back({"multi string", v, "a;b", 0});
  v.ulPropTag = PROP_TAG(PT_SYSTIME, 0x6006);
  v.Value.ft = {0x256D4000, 0x01BF53EB};  // 2000-01-01 00:00:00
  cases.push_back({"systime", v, "2000-01-01 00:00:00", 0});
  v.ulPropTag = PROP_TAG(PT_OBJECT, 0x6007);
  // The object case still carries the previous union contents, so only the tag decides the empty
  // rendering.
  cases.push_back({"object", v, "", 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.text, PropToText(&c.value));
    EXPECT_EQ(c.number, PropToNumber(&c.value));
  }
  // A null property gives empty text, zero and an empty variant.
  EXPECT_EQ("", PropToText(nullptr));
  EXPECT_EQ(0, PropToNumber(nullptr));
  EXPECT_EQ(MapiVariant::Type::kEmpty, PropToVariant(nullptr).type);
}

TEST(MapiRowSet, CellsFindRowAndNulls) {
  SRowSet* rows = nullptr;
  // CbNewSRowSet(4) sizes the row-set header plus four row entries.
  ASSERT_EQ(S_OK, MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(4)), reinterpret_cast<void**>(&rows)));
  const char* names[] = {"anna", "bert", "anna", "carl"};
  rows->cRows = 4;
  for (int i = 0; i < 4; ++i) {
    void* block = nullptr;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(2 * sizeof(SPropValue), &block));
    auto* props = static_cast<SPropValue*>(block);
    props[0].ulPropTag = PR_DISPLAY_NAME;
    props[0].Value.lpszA = const_cast<char*>(names[i]);
    props[1] = LongValue(PR_MESSAGE_FLAGS, i * 10);
    // Row 3 declares a single value, so its PR_MESSAGE_FLAGS in column 1 lies beyond its count.
    rows->aRow[i] = {0, i == 3 ? 1u : 2u, props};
  }
  MapiRowSet set(rows);
  struct Find {
    int column;
    const char* text;
    int row;
  } finds[] = {{0, "anna", 0}, {0, "bert", 1}, {0, "carl", 3}, {0, "dora", -1}, {1, "20", 2}, {1, "30", -1}, {5, "x", -1}};
  // FindRow returns the first match ("anna" gives 0, not 2) and matches numbers by their text (row
  // 2 holds 20). It returns -1 when nothing matches, including column 5 and row 3's uncounted 30.
  for (const Find& f : finds) EXPECT_EQ(f.row, set.FindRow(f.column, f.text)) << f.column << " " << f.text;
  struct CellCase {
    int row, column;
    bool present;
  } cells[] = {{0, 0, true}, {3, 1, false}, {4, 0, false}, {-1, 0, false}, {0, 2, false}};
  // Cell gives null for a column past the row's count, for a row outside 0..3 and for a negative
  // row. PropToText of that null is empty.
  for (const CellCase& c : cells) {
    EXPECT_EQ(c.present, set.Cell(c.row, c.column) != nullptr) << c.row << "," << c.column;
    if (!c.present) {
      EXPECT_EQ("", PropToText(set.Cell(c.row, c.column)));
    }
  }
}

// EntryId takes bytes only from a binary value; Hex renders them as uppercase pairs.
TEST(EntryId, OnlyBinaryValuesGiveAnId) {
  uint8_t bytes[] = {1, 2};
  SPropValue bin{};
  bin.ulPropTag = PR_ENTRYID;
  bin.Value.bin = {2, bytes};
  EXPECT_EQ("0102", EntryId(&bin).Hex());
  SPropValue text{};
  text.ulPropTag = PR_SUBJECT;
  text.Value.lpszA = const_cast<char*>("x");
  EXPECT_TRUE(EntryId(&text).Empty());
  EXPECT_TRUE(EntryId(nullptr).Empty());
}

// Without a parent, the copy's later blocks belong to its first block, the pointer array. With a
// parent, they all hang off the parent. Freeing that one root returns MapiBlocksInUse to its
// starting count either way.
TEST(CopyPropValue, DeepCopiesUnderEveryParentRule) {
  char* strings[] = {const_cast<char*>("one"), const_cast<char*>("two")};
  SPropValue src{};
  src.ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6010);
  src.Value.MVszA = {2, strings};
  long before = MapiBlocksInUse();
  {
    SPropValue dest{};
    ASSERT_EQ(S_OK, CopyPropValue(&src, nullptr, &dest));
    strings[0][0] = strings[0][0];  // source untouched
    // The array pointers differ, so the copy has its own pointer array rather than the source's.
    EXPECT_NE(src.Value.MVszA.lppszA, dest.Value.MVszA.lppszA);
    EXPECT_STREQ("two", dest.Value.MVszA.lppszA[1]);
    MAPIFreeBuffer(dest.Value.MVszA.lppszA);  // the first block owns the rest
    EXPECT_EQ(before, MapiBlocksInUse());
  }
  void* parent = nullptr;
  ASSERT_EQ(S_OK, MAPIAllocateBuffer(8, &parent));
  SPropValue dest{};
  ASSERT_EQ(S_OK, CopyPropValue(&src, parent, &dest));
  EXPECT_STREQ("one", dest.Value.MVszA.lppszA[0]);
  MAPIFreeBuffer(parent);
  EXPECT_EQ(before, MapiBlocksInUse());
  // SingleTagBuffer holds a one-entry tag list; Get returns the array, whose first element is the
  // tag.
  SingleTagBuffer tag(PR_SUBJECT);
  ASSERT_NE(nullptr, tag.Get());
  EXPECT_EQ(PR_SUBJECT, tag.Get()[0]);
}

TEST_F(WrapperHome, CreateAttachmentNamesFromThePath) {
  MapiSession session = DefaultSession();
  IMAPIFolderPtr outbox = session.OpenOutbox();
  ASSERT_TRUE(outbox);
  CGenMapiPropPtr message = outbox.CreateMessage();
  struct Case {
    std::string path;
    std::string fileName, location, extension, mime;
  } cases[] = {{"C:\\faxes\\verylongname.gif", "verylongname.gif", "verylon.gif", ".gif", "image/gif"},
               {"/tmp/scan.JPG", "scan.JPG", "scan.JPG", ".JPG", "image/jpg"},
               {"noseparator.txt", "noseparator.txt", "noseparator.txt", ".txt", ""},
               {"dir/README", "README", "README", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CGenMapiPropPtr attach = message.CreateAttachment(c.path, ATTACH_BY_VALUE);
    EXPECT_EQ(c.fileName, attach.GetStrProp(PR_ATTACH_FILENAME));
    EXPECT_EQ(c.fileName, attach.GetStrProp(PR_ATTACH_LONG_FILENAME));
    EXPECT_EQ(c.fileName, attach.GetStrProp(PR_DISPLAY_NAME));
    EXPECT_EQ(c.location, attach.GetStrProp(PR_ATTACH_CONTENT_LOCATION));
    EXPECT_EQ(c.extension, attach.GetStrProp(PR_ATTACH_EXTENSION));
    // GetStrPropSoft returns empty for an absent tag, where GetStrProp would throw.
    EXPECT_EQ(c.mime, attach.GetStrPropSoft(PR_ATTACH_MIME_TAG));
    // Every attachment gets rendering position 2000 and the same attach tag bytes, whatever its
    // path.
    EXPECT_EQ(2000, attach.GetLongProp(PR_RENDERING_POSITION));
    EXPECT_EQ("2A864886F714030A04", PropToText(attach.GetProp(PR_ATTACH_TAG).get()));
  }
}

// Creates a message in the Inbox with a subject, a body, a named long and a file attachment, then
// reopens it by entry id through the session. It checks the reads and the error reporting, then
// deletes the message and expects an empty Inbox.
TEST_F(WrapperHome, MessageOperationsThroughTheWrapper) {
  MapiSession session = DefaultSession();
  IMsgStorePtr store = session.OpenDefaultStore();
  ASSERT_TRUE(store);
  IMAPIFolderPtr root = store.GetIPMRoot();
  // Column 0 is the display name and column 1 the entry id, matching the FindRow and Cell indexes
  // below.
  MapiRowSet folders = root.HierarchyTable().QueryAll({PR_DISPLAY_NAME, PR_ENTRYID});
  int inboxRow = folders.FindRow(0, "Inbox");
  ASSERT_GE(inboxRow, 0);
  IMAPIFolderPtr inbox = AsFolder(root.OpenEntryv(folders.Cell(inboxRow, 1)));
  ASSERT_TRUE(inbox);
  CGenMapiPropPtr message = inbox.CreateMessage();
  message.SetStrProp(PR_SUBJECT, "received fax");
  message.SetStrProp(PR_BODY, "body text");
  // The named property's id is resolved on this message and written like any long tag;
  // GetNamedLong later reads it back by name alone.
  ULONG named = message.GetIDFromName(PS_PUBLIC_STRINGS, "FaxPages", PT_LONG);
  message.SetLongProp(named, 3);
  char content[] = "file bytes";
  // The length leaves out the terminating NUL, so the attachment holds just the ten text bytes.
  std::FILE* file = fmemopen(content, sizeof content - 1, "rb");
  ASSERT_EQ(S_OK, message.AddFileAttachment(file, "/var/fax/page.tif", nullptr));
  std::fclose(file);
  // SaveProps commits the message before its entry id is read, so the id refers to a stored
  // message.
  message.SaveProps();
  EntryId id = message.GetEntryId();
  ASSERT_FALSE(id.Empty());

  CGenMapiPropPtr again = session.OpenEntry(id);
  EXPECT_EQ(3, again.GetNamedLong("FaxPages"));
  EXPECT_EQ("received fax", again.GetSubjectOrName());
  // Caching is switched on before ReadBody, and the body must still read as written.
  again.SetCaching(true);
  EXPECT_EQ("body text", again.ReadBody());
  EXPECT_EQ("", again.GetStrPropSoft(PR_SENDER_NAME));
  // The sender name was never set, so the throwing getter must report MAPI_E_NOT_FOUND with the
  // context "GetStrProp", while the soft getter above gave empty.
  try {
    again.GetStrProp(PR_SENDER_NAME);
    ADD_FAILURE() << "no exception";
  } catch (const CMAPIException& e) {
    EXPECT_EQ(MAPI_E_NOT_FOUND, e.Result());
    EXPECT_EQ("GetStrProp", e.Context());
    EXPECT_EQ("MAPI_E_NOT_FOUND", e.Describe());
  }
  try {
    SPropValue notBinary = LongValue(PR_MESSAGE_FLAGS, 1);
    // OpenEntryv rejects a value that is not binary as not found.
    inbox.OpenEntryv(&notBinary);
    ADD_FAILURE() << "no exception";
  } catch (const CMAPIException& e) {
    EXPECT_EQ(MAPI_E_NOT_FOUND, e.Result());
    EXPECT_EQ("CGenMapiContPtr::OpenEntryv", e.Context());
  }
  MapiRowSet contents = inbox.ContentsTable().QueryAll({PR_ENTRYID, PR_SUBJECT});
  // The new message must be row 0 of the Inbox contents table.
  EXPECT_EQ(0, contents.FindRow(1, "received fax"));
  inbox.DeleteMessage(id);
  EXPECT_EQ(0, inbox.ContentsTable().QueryAll({PR_SUBJECT}).RowCount());
}

// A profile made by CreateProfile alone has no store, so the default store and the outbox come
// back as null wrappers instead of throwing. With MAPI_EXPLICIT_PROFILE, logon to a profile that
// does not exist fails.
TEST_F(WrapperHome, OpenDefaultStoreWithoutADefaultGivesNull) {
  ASSERT_EQ(S_OK, ProfileAdmin::CreateProfile("Empty"));
  MapiSession empty = Logon("Empty");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty.OpenDefaultStore());
  EXPECT_FALSE(empty.OpenOutbox());
  IMAPISession* none = nullptr;
  EXPECT_EQ(MAPI_E_LOGON_FAILED, MAPILogonEx(0, "Missing", "", MAPI_EXPLICIT_PROFILE, &none));
}

// Describe adds Err, Component and Context lines only for MAPI_E_EXTENDED_ERROR with an object.
// Without an object, or for other codes, it is the bare error name.
TEST_F(WrapperHome, DescribeAddsTheObjectsExtendedError) {
  MapiSession session = DefaultSession();
  IMsgStorePtr store = session.OpenDefaultStore();
  ASSERT_TRUE(store);
  struct Case {
    const char* label;
    IUnknown* object;
    HRESULT hr;
    std::string prefix;
    std::string contains;
  } cases[] = {
      {"extended error of a store", store.Get(), MAPI_E_EXTENDED_ERROR, "MAPI_E_EXTENDED_ERROR\nErr=",
       "\nComponent=pellstore\nContext=0,LowLevel=-2147221223"},
      {"extended error without object", nullptr, MAPI_E_EXTENDED_ERROR, "MAPI_E_EXTENDED_ERROR", ""},
      {"other code with object", store.Get(), MAPI_E_NOT_FOUND, "MAPI_E_NOT_FOUND", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = CMAPIException(c.object, c.hr, "").Describe();
    // rfind from position 0 matches the prefix only at the start of the text.
    EXPECT_EQ(0u, text.rfind(c.prefix, 0)) << text;
    if (c.contains.empty()) EXPECT_EQ(c.prefix, text);
    else EXPECT_NE(std::string::npos, text.find(c.contains)) << text;
  }
  std::vector<std::string> logged;
  // ReportResult logs a failure and returns it. The warning yields 0 and logs nothing, so only the
  // MAPI_E_BUSY line is recorded.
  EXPECT_EQ(MAPI_E_BUSY, ReportResult(MAPI_E_BUSY, [&logged](const std::string& line) { logged.push_back(line); }));
  EXPECT_EQ(0, ReportResult(MAPI_W_ERRORS_RETURNED, [&logged](const std::string& line) { logged.push_back(line); }));
  EXPECT_EQ(std::vector<std::string>{"MAPI error MAPI_E_BUSY"}, logged);
  // CheckHr throws on a failure code, while CheckResult returns a warning code unchanged.
  EXPECT_THROW(CheckHr(MAPI_E_BUSY), CMAPIException);
  EXPECT_EQ(MAPI_W_ERRORS_RETURNED, CheckResult(MAPI_W_ERRORS_RETURNED, __FILE__, __LINE__, nullptr));
}

// Each case makes one wrapped call fail and checks the context and code its exception carries.
// Codes are compared through ErrorName, so a mismatch prints readable names.
TEST_F(WrapperHome, FailuresCarryTheOperationsContextText) {
  MapiSession session = DefaultSession();
  IMsgStorePtr store = session.OpenDefaultStore();
  ASSERT_TRUE(store);
  // A read-only view of the same store makes writes fail.
  IMsgStore* rawReadOnly = nullptr;
  // Opening the listed store with flags 0 gives the read-only view used by the first two cases.
  std::vector<StoreEntry> stores;
  ASSERT_EQ(S_OK, ProfileAdmin::ListStores("Pellgate", stores));
  std::string problem;
  ASSERT_EQ(S_OK, OpenMessageStore(stores[0].path, 0, &rawReadOnly, problem));
  IMsgStorePtr readOnly(rawReadOnly);
  IMAPIFolderPtr readOnlyRoot = readOnly.GetIPMRoot();
  IMAPIFolderPtr root = store.GetIPMRoot();
  CGenMapiPropPtr message = root.CreateMessage();
  // Default-constructed wrappers hold no object, so calls on them fail with MAPI_E_INVALID_OBJECT.
  IMAPITablePtr emptyTable;
  struct Case {
    const char* context;
    HRESULT hr;
    std::function<void()> fail;
  } cases[] = {
      {"IMAPIFolderPtr::CreateMessage", MAPI_E_NO_ACCESS, [&] { readOnlyRoot.CreateMessage(); }},
      {"CGenMapiPropPtr::SetLongProp", MAPI_E_NO_ACCESS, [&] { readOnlyRoot.SetLongProp(PR_FOLDER_TYPE, 1); }},
      {"GetStrProp", MAPI_E_NOT_FOUND, [&] { message.GetStrProp(PR_SUBJECT); }},
      {"CGenMapiPropPtr::GetIDFromName", MAPI_E_NOT_FOUND,
       [&] { message.GetIDFromName(PS_PUBLIC_STRINGS, "NeverMade", PT_LONG, 0); }},
      {"CGenMapiContPtr::OpenEntryv", MAPI_E_INVALID_ENTRYID, [&] { root.OpenEntry(EntryId("\x01\x02", 2)); }},
      {"IMAPITablePtr::QueryRows", MAPI_E_INVALID_OBJECT, [&] { emptyTable.QueryAll({PR_SUBJECT}); }},
      {"CGenMapiContPtr::_rawContentsTable", MAPI_E_INVALID_OBJECT, [&] { IMAPIFolderPtr().ContentsTable(); }},
      {"CGenMapiContPtr::_rawHierrarchyTable", MAPI_E_INVALID_OBJECT, [&] { IMAPIFolderPtr().HierarchyTable(); }},
      {"SaveProps", MAPI_E_INVALID_OBJECT, [&] { CGenMapiPropPtr().SaveProps(); }},
      {"IMsgStorePtr::_getIPMRoot", MAPI_E_NOT_FOUND,
       [&] {
         // Deleting the store's IPM subtree entry id makes the next GetIPMRoot fail with not
         // found. This case runs last, after the other cases have used the store.
         SPropTagArray tags{1, {PR_IPM_SUBTREE_ENTRYID}};
         ASSERT_EQ(S_OK, store->DeleteProps(&tags, nullptr));
         store.GetIPMRoot();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    try {
      c.fail();
      // Reached only when the call returned normally.
      ADD_FAILURE() << "no exception";
    } catch (const CMAPIException& e) {
      EXPECT_EQ(c.context, e.Context());
      EXPECT_EQ(ErrorName(c.hr), ErrorName(e.Result()));
    }
  }
}
