// .msg files: a message with every kind of value, recipients, attachments
// and an embedded message comes back from a file into another store exactly
// (named properties by name); the Outlook files of the test data load; and
// broken files are refused with a reason, never half loaded in silence.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "MapiStoreHome.h"
#include "platform/mapi/CompoundFileReader.h"
#include "platform/mapi/CompoundFileWriter.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MsgFile.h"
#include "platform/mapi/MsgNamedProps.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropTags.h"

using namespace mapi;

namespace {

// Holds one interface pointer and releases it at scope end; copying is deleted so that two owners
// never release the same pointer.
template <class I>
struct Ref {
  I* p = nullptr;
  Ref() = default;
  explicit Ref(I* x) : p(x) {}
  Ref(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  I* operator->() { return p; }
};

// Opens the entry with an empty id, uses the result as a folder and creates a message in it. The
// caller owns the message; the folder is released when this helper returns.
IMessage* NewMessage(IMsgStore* store) {
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  EXPECT_EQ(S_OK, store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, &unknown));
  Ref<IMAPIFolder> root{static_cast<IMAPIFolder*>(unknown)};
  IMessage* message = nullptr;
  EXPECT_EQ(S_OK, root->CreateMessage(nullptr, 0, &message));
  return message;
}

// MAPI_CREATE creates the mapping if the name is new. Numeric names pass no string, and the empty
// wide string only keeps the pointer valid.
ULONG NamedId(IMAPIProp* object, const GUID& set, ULONG kind, const char* name, LONG number) {
  std::u16string wide = name ? Utf8ToUtf16(name) : u"";
  MAPINAMEID id{const_cast<GUID*>(&set), kind, {}};
  if (kind == MNID_STRING) id.Kind.lpwstrName = wide.data();
  else id.Kind.lID = number;
  MAPINAMEID* names[1] = {&id};
  SPropTagArray* tags = nullptr;
  EXPECT_EQ(S_OK, object->GetIDsFromNames(1, names, MAPI_CREATE, &tags));
  ULONG result = PROP_ID(tags->aulPropTag[0]);
  MAPIFreeBuffer(tags);
  return result;
}

// Every property of an object as "key=hex" lines; named ids are replaced by
// their names so two stores can be compared.
void Describe(IMAPIProp* object, const std::string& path, std::vector<std::string>& out) {
  ULONG count = 0;
  SPropValue* values = nullptr;
  ASSERT_TRUE(SUCCEEDED(object->GetProps(nullptr, 0, &count, &values)));
  for (ULONG i = 0; i < count; ++i) {
    ULONG tag = values[i].ulPropTag;
    ULONG id = PROP_ID(tag);
    // Skips ids and numbers that depend on where the object is stored, and error values for
    // properties that could not be read, so that two stores can agree.
    if (id == PROP_ID(PR_ENTRYID) || id == PROP_ID(PR_RECORD_KEY) || id == PROP_ID(PR_STORE_ENTRYID) ||
        id == PROP_ID(PR_PARENT_ENTRYID) || id == PROP_ID(PR_OBJECT_TYPE) || id == PROP_ID(PR_ATTACH_NUM) ||
        PROP_TYPE(tag) == PT_ERROR)
      continue;
    std::string key = std::to_string(tag);
    // Named ids differ between stores, so the key becomes set GUID, name or number, and type; e.g.
    // the numeric name 0x8520 as a long gives the GUID text, then 34080/3.
    if (id >= 0x8000) {
      SPropTagArray one{1, {tag}};
      SPropTagArray* asked = &one;
      ULONG n = 0;
      MAPINAMEID** names = nullptr;
      ASSERT_EQ(S_OK, object->GetNamesFromIDs(&asked, nullptr, 0, &n, &names));
      key = GuidToText(*names[0]->lpguid) + (names[0]->ulKind == MNID_ID ? std::to_string(names[0]->Kind.lID)
                                                                          : Utf16ToUtf8(names[0]->Kind.lpwstrName)) +
            "/" + std::to_string(PROP_TYPE(tag));
      MAPIFreeBuffer(names);
    }
    std::string bytes;
    ASSERT_TRUE(EncodeProp(values[i], bytes)) << key;
    // Each value is kept as the hash and length of its encoded bytes, which keeps lines short for
    // large attachments while still comparing their content.
    out.push_back(path + key + "=" + std::to_string(std::hash<std::string>()(bytes)) + "/" + std::to_string(bytes.size()));
  }
  MAPIFreeBuffer(values);
}

// Flattens a message, its recipient rows, its attachments and any embedded messages into one
// sorted list of lines, each prefixed by a path such as attachment2/embedded/.
void DescribeMessage(IMessage* message, const std::string& path, std::vector<std::string>& out) {
  Describe(message, path, out);
  IMAPITable* raw = nullptr;
  ASSERT_EQ(S_OK, message->GetRecipientTable(0, &raw));
  Ref<IMAPITable> recipients{raw};
  SRowSet* rows = nullptr;
  // Null columns ask for every column of the recipient rows.
  ASSERT_EQ(S_OK, HrQueryAllRows(recipients.p, nullptr, nullptr, nullptr, 0, &rows));
  for (ULONG r = 0; r < rows->cRows; ++r)
    for (ULONG k = 0; k < rows->aRow[r].cValues; ++k) {
      std::string bytes;
      if (PROP_TYPE(rows->aRow[r].lpProps[k].ulPropTag) == PT_ERROR) continue;
      EncodeProp(rows->aRow[r].lpProps[k], bytes);
      // Recipient values are added as raw encoded bytes, keyed by row index and tag.
      out.push_back(path + "recipient" + std::to_string(r) + "/" + std::to_string(rows->aRow[r].lpProps[k].ulPropTag) +
                    "=" + bytes);
    }
  FreeProws(rows);
  ASSERT_EQ(S_OK, message->GetAttachmentTable(0, &raw));
  Ref<IMAPITable> attachments{raw};
  SPropTagArray cols{1, {PR_ATTACH_NUM}};
  ASSERT_EQ(S_OK, HrQueryAllRows(attachments.p, &cols, nullptr, nullptr, 0, &rows));
  for (ULONG r = 0; r < rows->cRows; ++r) {
    Ref<IAttach> attach;
    ASSERT_EQ(S_OK, message->OpenAttach(rows->aRow[r].lpProps[0].Value.ul, nullptr, 0, &attach.p));
    std::string at = path + "attachment" + std::to_string(r) + "/";
    Describe(attach.p, at, out);
    IUnknown* unknown = nullptr;
    // Only attachments that hold a message open here; the others skip the recursion.
    if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &unknown))) {
      Ref<IMessage> inner{static_cast<IMessage*>(unknown)};
      DescribeMessage(inner.p, at + "embedded/", out);
    }
  }
  FreeProws(rows);
  // Sorting makes the result independent of the order the properties come back in; it also runs at
  // each nested level, and the list ends sorted as a whole.
  std::sort(out.begin(), out.end());
}

// All values go in one SetProps call, and no per-property problems are allowed; the values point
// at data the caller owns.
void Set(IMAPIProp* object, std::vector<SPropValue> values) {
  SPropProblemArray* problems = nullptr;
  ASSERT_EQ(S_OK, object->SetProps(static_cast<ULONG>(values.size()), values.data(), &problems));
  EXPECT_TRUE(!problems || problems->cProblem == 0);
  MAPIFreeBuffer(problems);
}

SPropValue Text(ULONG tag, const char* text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(text);
  return v;
}

SPropValue Long(ULONG tag, LONG value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = value;
  return v;
}

// The value points into bytes, which must outlive its use.
SPropValue Binary(ULONG tag, std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin = {static_cast<ULONG>(bytes.size()), reinterpret_cast<LPBYTE>(bytes.data())};
  return v;
}

// Byte i is i*7 + i/256 truncated to 8 bits, e.g. i = 300 gives 2100 + 1 = 2101, stored as 53.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + (i >> 8));
  return s;
}

std::filesystem::path MsgData() { return std::filesystem::path(PELL_SOURCE_DIR) / "tests/data/msg"; }

}  // namespace

class MsgFileTest : public MapiStoreHome {};

// Writes a message with many value types, two recipients, two data attachments and an embedded
// message with its own attachment to a .msg file. It then loads the file into a message of another
// store and expects the same description line for line.
TEST_F(MsgFileTest, EveryKindOfValueRecipientsAttachmentsAndEmbeddedMessagesSurviveAFile) {
  std::vector<std::string> before;
  std::string file = home_ + "/out.msg";
  {
    Ref<IMsgStore> store{NewStore()};
    Ref<IMessage> message{NewMessage(store.p)};
    std::u16string wide = u"Gr\u00fc\u00dfe \u20ac";
    // Sizes are 300, 16, 200000, 70 and 900000 bytes; guidBytes supplies the 16 bytes the PT_CLSID
    // value points to.
    std::string rtf = Pattern(300), guidBytes = Pattern(16), big = Pattern(200000), small = Pattern(70),
                huge = Pattern(900000);
    SPropValue subjectW{};
    subjectW.ulPropTag = PR_SUBJECT_W;
    subjectW.Value.lpszW = wide.data();
    SPropValue flag{};
    flag.ulPropTag = PR_HASATTACH;
    flag.Value.b = 1;
    SPropValue when{};
    when.ulPropTag = PR_CLIENT_SUBMIT_TIME;
    when.Value.ft = {0x12345678, 0x01D00000};
    SPropValue guid{};
    guid.ulPropTag = PROP_TAG(PT_CLSID, 0x6601);
    guid.Value.lpguid = reinterpret_cast<GUID*>(guidBytes.data());
    LONG longs[] = {1, -2, 300000};
    SPropValue mvLong{};
    mvLong.ulPropTag = PROP_TAG(PT_MV_LONG, 0x6602);
    mvLong.Value.MVl = {3, longs};
    char* texts[] = {const_cast<char*>("one"), const_cast<char*>(""), const_cast<char*>("three")};
    SPropValue mvText{};
    mvText.ulPropTag = PROP_TAG(PT_MV_STRING8, 0x6603);
    mvText.Value.MVszA = {3, texts};
    std::u16string w1 = u"eins", w2 = u"zwei";
    WCHAR* wides[] = {w1.data(), w2.data()};
    SPropValue mvWide{};
    mvWide.ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x6604);
    mvWide.Value.MVszW = {2, wides};
    // One 70-byte value and one empty binary, so the empty case travels through the file too.
    SBinary bins[] = {{static_cast<ULONG>(small.size()), reinterpret_cast<LPBYTE>(small.data())}, {0, nullptr}};
    SPropValue mvBin{};
    mvBin.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x6605);
    mvBin.Value.MVbin = {2, bins};
    SPropValue i8{};
    i8.ulPropTag = PROP_TAG(PT_I8, 0x6606);
    i8.Value.li = -1234567890123LL;
    SPropValue dbl{};
    dbl.ulPropTag = PROP_TAG(PT_DOUBLE, 0x6607);
    dbl.Value.dbl = 3.25;
    SPropValue i2{};
    i2.ulPropTag = PROP_TAG(PT_I2, 0x6608);
    i2.Value.i = -7;
    // Both named ids are created in this store; byNumber is also set on the embedded message
    // below.
    ULONG byNumber = NamedId(message.p, PSETID_Common, MNID_ID, nullptr, 0x8520);
    ULONG byName = NamedId(message.p, PS_PUBLIC_STRINGS, MNID_STRING, "Keywords-x", 0);
    Set(message.p, {Text(PR_MESSAGE_CLASS, "IPM.Note"), subjectW, Text(PR_BODY, "Hello\r\nworld"),
                    Binary(PR_RTF_COMPRESSED, rtf), flag, when, guid, mvLong, mvText, mvWide, mvBin, i8, dbl, i2,
                    Long(PROP_TAG(PT_LONG, byNumber), 42), Text(PROP_TAG(PT_STRING8, byName), "named text")});
    SPropValue r1[] = {Text(PR_DISPLAY_NAME, "Anna"), Long(PR_RECIPIENT_TYPE, MAPI_TO),
                       Text(PR_EMAIL_ADDRESS, "anna@example.org")};
    SPropValue r2[] = {Text(PR_DISPLAY_NAME, "Fax"), Long(PR_RECIPIENT_TYPE, MAPI_CC), Text(PR_ADDRTYPE, "FAX")};
    struct { ULONG cRows; SRow rows[2]; } list{2, {{0, 3, r1}, {0, 3, r2}}};
    ASSERT_EQ(S_OK, message->ModifyRecipients(MODRECIP_ADD, reinterpret_cast<ADRLIST*>(&list)));
    ULONG num = 0;
    {
      Ref<IAttach> attach;
      ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &num, &attach.p));
      Set(attach.p, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Text(PR_ATTACH_FILENAME, "REPORT~1.PDF"),
                     Text(PR_ATTACH_LONG_FILENAME, "report for the fax.pdf"), Binary(PR_ATTACH_DATA_BIN, big)});
      ASSERT_EQ(S_OK, attach->SaveChanges(0));
    }
    {
      // Large enough to travel through the attachment's stream both ways.
      Ref<IAttach> attach;
      ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &num, &attach.p));
      Set(attach.p, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Text(PR_ATTACH_LONG_FILENAME, "scan.tif"),
                     Binary(PR_ATTACH_DATA_BIN, huge)});
      ASSERT_EQ(S_OK, attach->SaveChanges(0));
    }
    {
      Ref<IAttach> holder;
      ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &num, &holder.p));
      Set(holder.p, {Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG), Text(PR_DISPLAY_NAME, "forwarded")});
      IUnknown* unknown = nullptr;
      ASSERT_EQ(S_OK, holder->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, &unknown));
      Ref<IMessage> inner{static_cast<IMessage*>(unknown)};
      Set(inner.p, {Text(PR_SUBJECT, "inner"), Long(PROP_TAG(PT_LONG, byNumber), 7)});
      Ref<IAttach> innerAttach;
      ASSERT_EQ(S_OK, inner->CreateAttach(nullptr, 0, &num, &innerAttach.p));
      Set(innerAttach.p, {Text(PR_ATTACH_FILENAME, "tiny.txt"), Binary(PR_ATTACH_DATA_BIN, small)});
      ASSERT_EQ(S_OK, innerAttach->SaveChanges(0));
      ASSERT_EQ(S_OK, inner->SaveChanges(0));
      ASSERT_EQ(S_OK, holder->SaveChanges(0));
    }
    // KEEP_OPEN_READWRITE keeps the message usable for describing it and writing it to the file.
    ASSERT_EQ(S_OK, message->SaveChanges(KEEP_OPEN_READWRITE));
    DescribeMessage(message.p, "", before);
    std::string problem;
    ASSERT_EQ(S_OK, SaveMessageToMsgFile(message.p, file, problem)) << problem;
  }
  // A second store that already knows other names, so its ids differ.
  path_ = home_ + "/second.store";
  Ref<IMsgStore> store{NewStore()};
  Ref<IMessage> loaded{NewMessage(store.p)};
  // Registering another name first makes the ids of this store differ from those of the first.
  NamedId(loaded.p, PS_PUBLIC_STRINGS, MNID_STRING, "taken first", 0);
  std::string problem;
  ASSERT_EQ(S_OK, LoadMsgFileIntoMessage(file, loaded.p, problem)) << problem;
  ASSERT_EQ(S_OK, loaded->SaveChanges(0));
  std::vector<std::string> after;
  DescribeMessage(loaded.p, "", after);
  // The descriptions match only if values, recipients, attachments and the names of named
  // properties all survive, since Describe keys named values by name.
  EXPECT_EQ(before, after);
  // Guards against both descriptions being empty or too short to mean anything.
  EXPECT_GT(before.size(), 30u);
}

// Every .msg file in the test data must load and carry a message class, except the fuzzer-made
// ones; more than 30 must load.
TEST_F(MsgFileTest, OutlookFilesLoadAndBrokenOnesAreRefusedWithAReason) {
  Ref<IMsgStore> store{NewStore()};
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(MsgData())) {
    if (entry.path().extension() != ".msg") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Ref<IMessage> message{NewMessage(store.p)};
    std::string problem;
    HRESULT hr = LoadMsgFileIntoMessage(entry.path(), message.p, problem);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (entry.path().filename().string().rfind("clusterfuzz", 0) == 0) {
      // Fuzzer-made: may load what is sound, but a refusal must say why.
      if (FAILED(hr)) {
        EXPECT_FALSE(problem.empty());
      }
      continue;
    }
    ASSERT_EQ(S_OK, hr) << problem;
    SPropValue* value = nullptr;
    EXPECT_EQ(S_OK, HrGetOneProp(message.p, PR_MESSAGE_CLASS, &value)) << "every Outlook item has a class";
    MAPIFreeBuffer(value);
    ++loaded;
  }
  EXPECT_GT(loaded, 30);
}

// Content that is not a .msg file gives MAPI_E_CORRUPT_DATA, and a missing file or directory gives
// MAPI_E_DISK_ERROR; each problem must name the file.
TEST_F(MsgFileTest, FilesThatAreNoMessagesAreRefused) {
  Ref<IMsgStore> store{NewStore()};
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"text", "From: a@b\r\n\r\nhello"},
      {"compound file without a property stream", [] {
         std::string bytes;
         std::ifstream in(MsgData() / "quick.msg", std::ios::binary);
         bytes.assign(std::istreambuf_iterator<char>(in), {});
         // Rename every "__properties_version1.0" entry.
         for (size_t at = bytes.find(std::string("_\0_\0p\0r\0o\0p", 12)); at != std::string::npos;
              at = bytes.find(std::string("_\0_\0p\0r\0o\0p", 12), at + 1))
           bytes[at + 4] = 'q';
         return bytes;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = home_ + "/case.msg";
    // The temporary ofstream is destroyed at the end of this statement, which closes the file
    // before it is loaded.
    std::ofstream(file, std::ios::binary) << c.content;
    Ref<IMessage> message{NewMessage(store.p)};
    std::string problem;
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, LoadMsgFileIntoMessage(file, message.p, problem));
    EXPECT_NE(std::string::npos, problem.find("case.msg")) << problem;
  }
  Ref<IMessage> message{NewMessage(store.p)};
  std::string problem;
  EXPECT_EQ(MAPI_E_DISK_ERROR, LoadMsgFileIntoMessage(home_ + "/absent.msg", message.p, problem));
  EXPECT_NE(std::string::npos, problem.find("absent.msg"));
  // Saving into a missing directory fails without creating it.
  EXPECT_EQ(MAPI_E_DISK_ERROR, SaveMessageToMsgFile(message.p, home_ + "/no/such/dir/out.msg", problem));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/no/such/dir"));
}

// Builds a compound file by hand whose only attachment keeps an OLE object's storage. Loading must
// turn that storage into a compound file of its own as the attachment's binary data, with the
// nested storage and streams intact.
TEST_F(MsgFileTest, AnOleObjectsStorageBecomesTheAttachmentsData) {
  // Made by hand: a message with one attachment whose "__substg1.0_3701000D"
  // is an OLE object's storage, not a message.
  auto properties = [](size_t header, std::vector<std::pair<ULONG, LONG>> longs) {
    std::string s(header, '\0');
    for (auto [tag, value] : longs) {
      s.append(reinterpret_cast<const char*>(&tag), 4);
      s.append("\x06\0\0\0", 4);
      s.append(reinterpret_cast<const char*>(&value), 4);
      s.append(4, '\0');
    }
    return s;
  };
  CompoundFileWriter writer;
  uint32_t attach = 0, object = 0, inner = 0;
  // Root properties have a 32-byte header and no entries; the attachment's properties below use an
  // 8-byte header.
  ASSERT_TRUE(writer.AddStream(CompoundFileWriter::kRoot, "__properties_version1.0", properties(32, {})));
  ASSERT_TRUE(writer.AddStorage(CompoundFileWriter::kRoot, "__attach_version1.0_#00000000", attach));
  ASSERT_TRUE(writer.AddStream(attach, "__properties_version1.0", properties(8, {{PR_ATTACH_METHOD, 6}})));
  ASSERT_TRUE(writer.AddStorage(attach, "__substg1.0_3701000D", object));
  ASSERT_TRUE(writer.AddStream(object, "CONTENTS", "the object's own bytes"));
  ASSERT_TRUE(writer.AddStorage(object, "ObjectPool", inner));
  // 5000 bytes in a storage nested two levels down, so the copy must keep more than a single level
  // of streams.
  ASSERT_TRUE(writer.AddStream(inner, "deeper", std::string(5000, 'd')));
  std::string file, problem;
  ASSERT_TRUE(writer.Build(file, problem));

  Ref<IMsgStore> store{NewStore()};
  Ref<IMessage> message{NewMessage(store.p)};
  // Loads from the bytes in memory instead of from a file.
  ASSERT_EQ(S_OK, LoadMsgBytesIntoMessage(file, message.p, problem)) << problem;
  Ref<IAttach> attachment;
  ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, 0, &attachment.p));
  SPropValue* data = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(attachment.p, PR_ATTACH_DATA_BIN, &data));
  std::string bytes(reinterpret_cast<char*>(data->Value.bin.lpb), data->Value.bin.cb);
  MAPIFreeBuffer(data);
  // The attachment's data must itself open as a compound file.
  auto copy = CompoundFileReader::Open(bytes, problem);
  ASSERT_TRUE(copy) << problem;
  std::string content;
  ASSERT_TRUE(copy->ReadStream(copy->Find(CompoundFileReader::kRoot, "CONTENTS"), content, problem));
  EXPECT_EQ("the object's own bytes", content);
  uint32_t pool = copy->Find(CompoundFileReader::kRoot, "ObjectPool");
  // ObjectPool must be found as a child of the copy's root.
  ASSERT_NE(cfb::kNoStream, pool);
  ASSERT_TRUE(copy->ReadStream(copy->Find(pool, "deeper"), content, problem));
  EXPECT_EQ(std::string(5000, 'd'), content);
}

// The tags listed for SaveMessageToMsgBytes are left out of the message only: the copy lacks them
// on the message but keeps the same tag on an attachment.
TEST_F(MsgFileTest, ACopyForSendingLeavesOutTheGivenPropertiesOfTheMessageOnly) {
  Ref<IMsgStore> store{NewStore()};
  Ref<IMessage> message{NewMessage(store.p)};
  Set(message.p, {Text(PR_SUBJECT, "kept"), Text(PR_BODY, "left out"), Long(PROP_TAG(PT_LONG, 0x1007), 3)});
  ULONG num = 0;
  {
    Ref<IAttach> attach;
    ASSERT_EQ(S_OK, message->CreateAttach(nullptr, 0, &num, &attach.p));
    Set(attach.p, {Text(PR_ATTACH_FILENAME, "a.txt"), Text(PR_BODY, "an attachment's own value stays")});
    ASSERT_EQ(S_OK, attach->SaveChanges(0));
  }
  std::string bytes, problem;
  // The last argument lists the tags to leave out.
  ASSERT_EQ(S_OK, SaveMessageToMsgBytes(message.p, bytes, problem, {PR_BODY, PROP_TAG(PT_LONG, 0x1007)})) << problem;
  Ref<IMessage> copy{NewMessage(store.p)};
  ASSERT_EQ(S_OK, LoadMsgBytesIntoMessage(bytes, copy.p, problem)) << problem;
  SPropValue* value = nullptr;
  EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(copy.p, PR_BODY, &value));
  EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetOneProp(copy.p, PROP_TAG(PT_LONG, 0x1007), &value));
  ASSERT_EQ(S_OK, HrGetOneProp(copy.p, PR_SUBJECT, &value));
  EXPECT_STREQ("kept", value->Value.lpszA);
  MAPIFreeBuffer(value);
  Ref<IAttach> attach;
  ASSERT_EQ(S_OK, copy->OpenAttach(0, nullptr, 0, &attach.p));
  // The attachment's PR_BODY survives although PR_BODY is in the list.
  ASSERT_EQ(S_OK, HrGetOneProp(attach.p, PR_BODY, &value));
  MAPIFreeBuffer(value);
}

namespace {

// The streams of the named-property storage of a .msg file, by name.
std::map<std::string, std::string> NameIdStreams(const std::string& bytes) {
  std::map<std::string, std::string> streams;
  std::string problem;
  auto file = CompoundFileReader::Open(bytes, problem);
  // An unreadable file, or one without the storage, gives an empty map instead of an error.
  if (!file) return streams;
  uint32_t storage = file->Find(CompoundFileReader::kRoot, msg::kNameIdStorage);
  if (storage == cfb::kNoStream) return streams;
  for (uint32_t id : file->Children(storage)) {
    std::string data;
    // Only stream children are read; nested storages are skipped.
    if (file->Entry(id).type == cfb::EntryType::kStream && file->ReadStream(id, data, problem))
      streams[file->Entry(id).name] = data;
  }
  return streams;
}

// The hashed streams' 8-byte entries, in order, so two writers that put
// them in another order still compare equal.
std::map<std::string, std::multiset<std::string>> HashedEntries(const std::map<std::string, std::string>& streams) {
  std::map<std::string, std::multiset<std::string>> out;
  for (const auto& [name, data] : streams) {
    // Only names of exactly 20 characters that begin with the 14 characters "__substg1.0_10" are
    // counted, leaving six more characters.
    if (name.size() != 20 || name.compare(0, 14, "__substg1.0_10") != 0) continue;
    // Splits each stream into 8-byte entries and ignores a trailing piece shorter than 8 bytes, so
    // a 20-byte stream gives 2 entries; the multiset keeps duplicates but drops order.
    for (size_t at = 0; at + 8 <= data.size(); at += 8) out[name].insert(data.substr(at, 8));
  }
  return out;
}

}  // namespace

// For each test data file that is not fuzzer-made, reads its named-property table and writes the
// same names again in order with NameIdWriter. The hashed lookup entries must match per stream,
// and more than 20 files must be compared.
TEST_F(MsgFileTest, NamedPropertiesWeWriteCanBeLookedUpByNameAsOutlookWritesThem) {
  // Outlook's own files are the reference: the names they define, written
  // again by us, must give the same lookup streams they carry.
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(MsgData())) {
    std::string file = entry.path().filename();
    if (entry.path().extension() != ".msg" || file.rfind("clusterfuzz", 0) == 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto streams = NameIdStreams(bytes);
    std::vector<std::optional<msg::NamedProp>> names;
    std::string problem;
    // Gives ReadNameIds the streams by name from the map, returning false for a name the file
    // lacks.
    auto source = [&streams](const std::string& name, std::string& out) {
      auto found = streams.find(name);
      if (found == streams.end()) return false;
      out = found->second;
      return true;
    };
    // Files whose table cannot be read or is empty are skipped.
    if (!msg::ReadNameIds(source, names, problem) || names.empty()) continue;
    SCOPED_TRACE(file);
    msg::NameIdWriter writer;
    bool sameIds = true;
    // Name i must get 0x8000 + i from the writer, e.g. the third name 0x8002; an absent name or
    // any mismatch sets sameIds to false.
    for (size_t i = 0; i < names.size(); ++i) sameIds = sameIds && names[i] && writer.IdFor(*names[i]) == 0x8000 + i;
    if (!sameIds) continue;  // gaps or repeated names: our ids would differ from the file's
    // Compares the unordered 8-byte entries stream by stream.
    EXPECT_EQ(HashedEntries(streams), HashedEntries(writer.Streams()));
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

// 8-bit texts in .msg files are converted with the message's code page, or with Windows-1252 when
// it has none, and are checked here as wide text.
TEST_F(MsgFileTest, EightBitTextsAreReadInTheMessagesCodePage) {
  const struct {
    const char* file;
    ULONG tag;
    const char* utf8;
  } cases[] = {
      {"cyrillic_message.msg", PR_SUBJECT,
       "Автоматический ответ подсистемы обмена данными ФГУП \"Почта России\"."},
      {"cyrillic_message.msg", PROP_TAG(PT_STRING8, 0x0040), "Свиридов Дмитрий Владимирович"},
      // No PR_MESSAGE_CODEPAGE: Windows-1252, though the body came as UTF-8
      // mail (PR_INTERNET_CPID 65001) - the strings themselves say so.
      {"ASCII_UTF-8_CP1252_LCID1031.msg", PR_SUBJECT, "Subject öäü Subject"},
  };
  Ref<IMsgStore> store{NewStore()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Ref<IMessage> message{NewMessage(store.p)};
    std::string problem;
    ASSERT_EQ(S_OK, LoadMsgFileIntoMessage(MsgData() / c.file, message.p, problem)) << problem;
    SPropValue* value = nullptr;
    // Asking for the tag with type PT_UNICODE returns the wide form of the stored 8-bit text.
    ASSERT_EQ(S_OK, HrGetOneProp(message.p, CHANGE_PROP_TYPE(c.tag, PT_UNICODE), &value));
    // Compared as UTF-8 so that the expected texts can be written as plain literals.
    EXPECT_EQ(c.utf8, Utf16ToUtf8(reinterpret_cast<const char16_t*>(value->Value.lpszW)));
    MAPIFreeBuffer(value);
  }
}
