// TNEF streams of real mail clients decode to the attachments and bodies
// other readers extracted from them (the files beside each stream), damaged
// streams keep what came before the damage and say where it is, and
// hand-made streams pin down the legacy attributes and checksums.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "MapiStoreHome.h"
#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/TnefReader.h"

using namespace mapi;
namespace fs = std::filesystem;

namespace {

// Owns one interface pointer and releases it when the holder goes out of scope; copying is deleted
// so the pointer is released once, and tests fill `p` directly through `&ref.p` out-parameters.
template <class I>
struct Ref {
  I* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  ~Ref() {
    if (p) p->Release();
  }
  I* operator->() { return p; }
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Drops every carriage return so CRLF and LF texts compare equal.
std::string WithoutCr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Opens the store's root folder by passing no entry id, then creates a fresh message in it. The
// folder is released on return; the caller owns the returned message. EXPECT rather than ASSERT is
// used because the function returns a value.
IMessage* NewMessage(IMsgStore* store) {
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  EXPECT_EQ(S_OK, store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, &unknown));
  Ref<IMAPIFolder> root;
  root.p = static_cast<IMAPIFolder*>(unknown);
  IMessage* message = nullptr;
  EXPECT_EQ(S_OK, root->CreateMessage(nullptr, 0, &message));
  return message;
}

// The value as bytes: text as stored, binaries as they are; nullopt if absent.
std::optional<std::string> Get(IMAPIProp* object, ULONG tag) {
  SPropValue* v = nullptr;
  if (FAILED(HrGetOneProp(object, tag, &v))) return std::nullopt;
  std::string out;
  // Only binary, 8-bit string and long values are rendered. A present property of any other type
  // gives an empty string, not nullopt. A long becomes decimal text, which Attachments parses back
  // with stol and the rendering-position check compares with "-1".
  if (PROP_TYPE(v->ulPropTag) == PT_BINARY) out.assign(reinterpret_cast<char*>(v->Value.bin.lpb), v->Value.bin.cb);
  else if (PROP_TYPE(v->ulPropTag) == PT_STRING8) out = v->Value.lpszA;
  else if (PROP_TYPE(v->ulPropTag) == PT_LONG) out = std::to_string(v->Value.l);
  MAPIFreeBuffer(v);
  return out;
}

struct Attached {
  std::string name;
  std::optional<std::string> data;
  // Stays 0 when the attachment has no PR_ATTACH_METHOD.
  LONG method = 0;
};

// Queries the attachment table for PR_ATTACH_NUM alone and opens each attachment by that number,
// in table order.
std::vector<Attached> Attachments(IMessage* message) {
  std::vector<Attached> list;
  Ref<IMAPITable> table;
  EXPECT_EQ(S_OK, message->GetAttachmentTable(0, &table.p));
  SRowSet* rows = nullptr;
  SPropTagArray cols{1, {PR_ATTACH_NUM}};
  EXPECT_EQ(S_OK, HrQueryAllRows(table.p, &cols, nullptr, nullptr, 0, &rows));
  for (ULONG r = 0; r < rows->cRows; ++r) {
    Ref<IAttach> attach;
    EXPECT_EQ(S_OK, message->OpenAttach(rows->aRow[r].lpProps[0].Value.ul, nullptr, 0, &attach.p));
    Attached a;
    // The long filename wins, then the short one, then an empty name; both lookups run either way.
    a.name = Get(attach.p, PR_ATTACH_LONG_FILENAME).value_or(Get(attach.p, PR_ATTACH_FILENAME).value_or(""));
    a.data = Get(attach.p, PR_ATTACH_DATA_BIN);
    a.method = std::stol(Get(attach.p, PR_ATTACH_METHOD).value_or("0"));
    list.push_back(a);
  }
  FreeProws(rows);
  return list;
}

// PELL_SOURCE_DIR comes from the build, so the data is found wherever the test runs.
fs::path TnefData() { return fs::path(PELL_SOURCE_DIR) / "tests/data/tnef"; }

class TnefReaderTest : public MapiStoreHome {
 protected:
  // The store is created on the first call and shared by every decode in the same test; each call
  // decodes into a new message in its root folder, which the caller must release.
  HRESULT Decode(const std::string& bytes, IMessage** out, std::string& problem) {
    if (!store_.p) store_.p = NewStore();
    *out = NewMessage(store_.p);
    return DecodeTnef(bytes, *out, problem);
  }
  Ref<IMsgStore> store_;
};

}  // namespace

TEST_F(TnefReaderTest, StreamsGiveTheAttachmentsAndBodiesOtherReadersExtracted) {
  // Each stream with the folder of what it holds (a missing folder: nothing).
  std::vector<std::pair<fs::path, fs::path>> streams;
  // Each .tnef file is paired with the folder of the same name without the extension.
  for (const auto& e : fs::directory_iterator(TnefData() / "mimekit"))
    if (e.path().extension() == ".tnef") streams.push_back({e.path(), fs::path(e.path()).replace_extension("")});
  streams.push_back({TnefData() / "poi/quick-winmail.dat", TnefData() / "poi/quick-contents"});
  // Sorting fixes the order, so failures appear in the same sequence on every run.
  std::sort(streams.begin(), streams.end());
  // Fails when the data directory is missing or nearly empty, instead of passing with nothing
  // checked.
  ASSERT_GT(streams.size(), 15u);
  for (const auto& [stream, expected] : streams) {
    SCOPED_TRACE(stream.filename().string());
    Ref<IMessage> message;
    std::string problem;
    HRESULT hr = Decode(ReadFile(stream), &message.p, problem);
    // panic.tnef carries text after its last attribute.
    if (stream.filename() == "panic.tnef") {
      EXPECT_EQ(MAPI_W_PARTIAL_COMPLETION, hr);
      // The exact offset is checked, so the reader must report where the damage starts and not
      // only that it exists.
      EXPECT_NE(std::string::npos, problem.find("at byte 49862")) << problem;
    } else {
      ASSERT_EQ(S_OK, hr) << problem;
    }
    std::set<std::string> names;
    for (const Attached& a : Attachments(message.p)) {
      names.insert(a.name);
      // Embedded messages and attachments without data bytes are still recorded in `names` for the
      // list check, but their contents are not compared.
      if (a.method == static_cast<LONG>(ATTACH_EMBEDDED_MSG) || !a.data) continue;
      // Readers number repeated names: "name", "name.1", ...
      bool found = false;
      // The folder must exist whenever an attachment with data reaches this loop, since iterating
      // a missing directory throws.
      for (const auto& file : fs::directory_iterator(expected)) {
        std::string fileName = file.path().filename().string();
        // Accepts the exact name or the name followed by a dot and a suffix; rfind at 0 works as a
        // starts-with test, so "a.txt" matches "a.txt" and "a.txt.1" but not "b.a.txt".
        if (fileName != a.name && fileName.rfind(a.name + ".", 0) != 0) continue;
        std::string want = ReadFile(file.path());
        // The repository lost the CRs of text files; other readers keep an
        // OLE object's 16-byte interface id in front of its storage.
        if (want == *a.data || WithoutCr(want) == WithoutCr(*a.data) ||
            (a.method == 6 && want.size() == a.data->size() + 16 && want.compare(16, std::string::npos, *a.data) == 0))
          found = true;
      }
      EXPECT_TRUE(found) << a.name << " (" << a.data->size() << " bytes) matches no extracted file";
    }
    // An optional .list file beside the stream names attachments that must be present.
    fs::path list = fs::path(stream).replace_extension(".list");
    if (fs::exists(list)) {
      std::set<std::string> listed;
      std::ifstream in(list);
      // Names like body.rtf and body.html are dropped, so only attachment names are checked.
      for (std::string line; std::getline(in, line);)
        if (!line.empty() && line != "body.rtf" && line != "body.html") listed.insert(line);
      // The lists leave some attachments out, but what they name is there.
      for (const std::string& name : listed) EXPECT_TRUE(names.count(name)) << name << " is missing";
    }
    if (fs::exists(expected / "message.rtf")) {
      std::string rtf;
      // A message without PR_RTF_COMPRESSED hands an empty buffer to DecompressRtf, which must
      // then succeed for the test to go on.
      ASSERT_EQ(S_OK, DecompressRtf(Get(message.p, PR_RTF_COMPRESSED).value_or(""), rtf));
      EXPECT_EQ(WithoutCr(ReadFile(expected / "message.rtf")), WithoutCr(rtf));
    }
    if (fs::exists(expected / "message.html")) {
      EXPECT_EQ(WithoutCr(ReadFile(expected / "message.html")), WithoutCr(Get(message.p, PR_HTML).value_or("<none>")));
    }
    if (fs::exists(expected / "message.txt")) {
      EXPECT_EQ(WithoutCr(ReadFile(expected / "message.txt")), WithoutCr(Get(message.p, PR_BODY).value_or("<none>")));
    }
  }
}

namespace {

// A hand-made stream: attributes with correct or chosen checksums.
struct Attr {
  uint8_t level;
  uint32_t id;
  std::string data;
  // Added to the true sum before it is written, so any nonzero value gives a wrong checksum.
  int checksumDelta = 0;
};

// Copies the value's bytes as they lie in memory, which is little-endian only on a little-endian
// host.
std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Writes the signature and the two bytes 01 00. Each attribute then follows as a level byte, a
// 32-bit id, a 32-bit length, the data and a 16-bit checksum. The checksum is the byte sum mod
// 65536 plus checksumDelta. For example, "Fax\0" sums to 70+97+120+0 = 287.
std::string Stream(const std::vector<Attr>& attrs) {
  std::string out = Le32(kTnefSignature) + std::string("\x01\x00", 2);
  for (const Attr& a : attrs) {
    uint16_t sum = 0;
    for (char c : a.data) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
    sum = static_cast<uint16_t>(sum + a.checksumDelta);
    out += static_cast<char>(a.level) + Le32(a.id) + Le32(static_cast<uint32_t>(a.data.size())) + a.data;
    out += std::string(reinterpret_cast<const char*>(&sum), 2);
  }
  return out;
}

// Seven 16-bit fields, year through second plus a trailing zero: 14 bytes.
std::string Date(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  uint16_t v[7] = {y, mo, d, h, mi, s, 0};
  return std::string(reinterpret_cast<const char*>(v), 14);
}

const Attr kSubject{1, 0x00018004, std::string("Fax\0", 4)};
const Attr kBody{1, 0x0002800C, std::string("Body text\0", 10)};
const Attr kSent{1, 0x00038005, Date(2004, 2, 17, 11, 25, 35)};
const Attr kRend{2, 0x00069002, std::string("\x01\x00\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00", 14)};
const Attr kTitle{2, 0x00018010, std::string("A.TXT\0", 6)};
const Attr kData{2, 0x0006800F, "attachment bytes"};
// attAttachment with PR_ATTACH_LONG_FILENAME: count, tag, value count,
// length, bytes padded to four.
const Attr kLongName{2, 0x00069005,
                     Le32(1) + Le32(PR_ATTACH_LONG_FILENAME) + Le32(1) + Le32(11) + std::string("long a.txt\0\0", 12)};

}  // namespace

TEST_F(TnefReaderTest, LegacyAttributesFillTheMessageAndLongNamesComeFromTheMapiList) {
  Ref<IMessage> message;
  std::string problem;
  ASSERT_EQ(S_OK, Decode(Stream({kSubject, kBody, kSent, kRend, kTitle, kData, kLongName}), &message.p, problem))
      << problem;
  EXPECT_EQ("Fax", Get(message.p, PR_SUBJECT).value_or(""));
  EXPECT_EQ("Body text", Get(message.p, PR_BODY).value_or(""));
  SPropValue* sent = nullptr;
  ASSERT_EQ(S_OK, HrGetOneProp(message.p, PR_CLIENT_SUBMIT_TIME, &sent));
  uint64_t ticks = static_cast<uint64_t>(sent->Value.ft.dwHighDateTime) << 32 | sent->Value.ft.dwLowDateTime;
  MAPIFreeBuffer(sent);
  // The expected count is fixed, so any drift in the date-to-FILETIME conversion shows up here.
  EXPECT_EQ(127214907350000000ULL, ticks) << "2004-02-17 11:25:35 as FILETIME";
  auto attachments = Attachments(message.p);
  ASSERT_EQ(1u, attachments.size());
  // The name from the MAPI property list fills PR_ATTACH_LONG_FILENAME, and Attachments prefers
  // it; the legacy title still lands in PR_ATTACH_FILENAME, as checked below.
  EXPECT_EQ("long a.txt", attachments[0].name);
  EXPECT_EQ("attachment bytes", attachments[0].data.value_or(""));
  Ref<IAttach> attach;
  ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, 0, &attach.p));
  EXPECT_EQ("A.TXT", Get(attach.p, PR_ATTACH_FILENAME).value_or(""));
  // The rendering attribute must yield PR_RENDERING_POSITION -1, read back through Get's decimal
  // form.
  EXPECT_EQ("-1", Get(attach.p, PR_RENDERING_POSITION).value_or(""));
}

TEST_F(TnefReaderTest, DamageIsNamedAndWhatCameBeforeItIsKept) {
  struct Case {
    const char* name;
    std::string stream;
    HRESULT result;
    const char* problem;
    bool keepsSubject;
  };
  std::string truncated = Stream({kSubject, kRend, kTitle, kData});
  // Dropping the last 5 bytes removes kData's 2-byte checksum and the last 3 data bytes, so its
  // declared length runs past the end.
  truncated.resize(truncated.size() - 5);
  // keepsSubject is set only where kSubject comes before the damage. For example, "string length
  // past the end" declares 0x7FFFFFF0 bytes while only "abcd" follows.
  const Case cases[] = {
      {"empty", "", MAPI_E_CORRUPT_DATA, "no signature", false},
      {"not TNEF", "From: someone\r\n\r\nhello", MAPI_E_CORRUPT_DATA, "no signature", false},
      {"signature only", Stream({}), MAPI_E_CORRUPT_DATA, "no attribute", false},
      {"trailing line end is not damage", Stream({kSubject}) + "\r\n", S_OK, "", true},
      {"wrong checksum", Stream({kSubject, {1, 0x0002800C, "body", 1}}), MAPI_W_PARTIAL_COMPLETION, "wrong checksum",
       true},
      {"unknown level", Stream({kSubject, {7, 0x0002800C, "body"}}), MAPI_W_PARTIAL_COMPLETION, "unknown level", true},
      {"attachment cut short", truncated, MAPI_W_PARTIAL_COMPLETION, "runs past the end", true},
      {"property count larger than the list", Stream({kSubject, {1, 0x00069003, Le32(1000000) + Le32(0)}}),
       MAPI_W_PARTIAL_COMPLETION, "count larger", true},
      {"string length past the end",
       Stream({kSubject, {1, 0x00069003, Le32(1) + Le32(PR_BODY) + Le32(1) + Le32(0x7FFFFFF0) + "abcd"}}),
       MAPI_W_PARTIAL_COMPLETION, "runs past", true},
      {"unknown property type", Stream({kSubject, {1, 0x00069003, Le32(1) + Le32(PROP_TAG(0x0077, 0x6000)) + Le32(0)}}),
       MAPI_W_PARTIAL_COMPLETION, "unknown property type", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IMessage> message;
    std::string problem;
    EXPECT_EQ(c.result, Decode(c.stream, &message.p, problem));
    // An empty expected problem always passes, since find("") returns 0; the clean case is pinned
    // down by its S_OK alone.
    EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
    if (c.keepsSubject) {
      EXPECT_EQ("Fax", Get(message.p, PR_SUBJECT).value_or(""));
    }
  }
}

TEST_F(TnefReaderTest, ChecksumsHoldForEveryLengthAndLargeAttachmentsComeThroughWhole) {
  // All-0xFF data is the worst case for a sum taken several bytes at a
  // time; the large ones go through the attachment's stream into a file.
  const size_t lengths[] = {1, 7, 8, 9, 1023, 1024, 1025, 2048 + 3, 300001, 1 << 20};
  for (size_t length : lengths) {
    for (char fill : {'\xFF', '\x5A'}) {
      SCOPED_TRACE(std::to_string(length) + " bytes of " + std::to_string(static_cast<uint8_t>(fill)));
      std::string data(length, fill);
      // One byte of 1 in the middle keeps the data from being uniform; with length 1 the whole
      // attachment is that single byte.
      data[length / 2] = '\x01';
      // Each size is decoded twice: once with the right checksum and once with the checksum off by
      // one.
      for (int delta : {0, 1}) {
        Ref<IMessage> message;
        std::string problem;
        HRESULT hr = Decode(Stream({kSubject, kRend, kTitle, {2, 0x0006800F, data, delta}}), &message.p, problem);
        if (delta) {
          EXPECT_EQ(MAPI_W_PARTIAL_COMPLETION, hr);
          EXPECT_NE(std::string::npos, problem.find("wrong checksum")) << problem;
          continue;
        }
        ASSERT_EQ(S_OK, hr) << problem;
        auto attachments = Attachments(message.p);
        ASSERT_EQ(1u, attachments.size());
        // Comparing the optional with a string holds only when the data is present and equal.
        EXPECT_TRUE(attachments[0].data == data) << "the attachment's bytes differ";
        std::string streamed;
        Ref<IAttach> attach;
        ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, 0, &attach.p));
        // Reads PR_ATTACH_DATA_BIN piece by piece and appends each piece; the callback returns
        // true for every piece.
        ASSERT_EQ(S_OK, HrReadPropStream(attach.p, PR_ATTACH_DATA_BIN, [&streamed](std::string_view piece) {
          streamed.append(piece);
          return true;
        }));
        EXPECT_TRUE(streamed == data) << "the attachment's stream differs";
      }
    }
  }
}

namespace {

// A PT_UNICODE value as UTF-8, to compare with the texts below.
std::string Utf8Of(IMAPIProp* object, ULONG tag) {
  SPropValue* v = nullptr;
  // Asks for the tag with its type changed to PT_UNICODE; a failure returns "<missing>" so it
  // cannot match expected text.
  if (FAILED(HrGetOneProp(object, CHANGE_PROP_TYPE(tag, PT_UNICODE), &v))) return "<missing>";
  std::string text = Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(v->Value.lpszW)));
  MAPIFreeBuffer(v);
  return text;
}

// attMsgProps with one PT_STRING8 property (and PR_MESSAGE_CODEPAGE when
// `codePage` is not zero).
std::string MsgPropsWithText(ULONG tag, const std::string& text, uint32_t codePage) {
  std::string value = text + '\0';
  // Rounds up to a multiple of four: (7 + 3) & ~3 = 8.
  value.resize((value.size() + 3) & ~size_t{3}, '\0');
  std::string list = Le32(codePage ? 2 : 1) + Le32(tag) + Le32(1) + Le32(static_cast<uint32_t>(text.size() + 1)) + value;
  // PR_MESSAGE_CODEPAGE follows the text, and the count at the front becomes 2.
  if (codePage) list += Le32(PROP_TAG(PT_LONG, 0x3FFD)) + Le32(codePage);
  return list;
}

}  // namespace

TEST_F(TnefReaderTest, EightBitTextIsReadInTheCodePageTheStreamNames) {
  struct Case {
    const char* name;
    uint32_t oemCodePage;      // attOemCodepage; 0: none
    uint32_t messageCodePage;  // PR_MESSAGE_CODEPAGE; 0: none
    std::string bytes;         // subject, body and attachment name in that code page
    const char* utf8;          // what they say
  };
  const Case cases[] = {
      {"Windows-1252", 1252, 0, "Gr\xFC\xDF" "e \x80 5", "Grüße € 5"},
      {"DOS Latin-1 (850)", 850, 0, "Gr\x81\xE1" "e 5", "Grüße 5"},
      {"Windows Cyrillic (1251)", 1251, 0, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"no attOemCodepage: the message's own", 0, 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"attOemCodepage wins over the message's", 1251, 1252, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"none named: the store's Windows-1252", 0, 0, "Gr\xFC\xDF" "e \x80", "Grüße €"},
      {"a byte that is no character there", 65001, 0, "ok \xFF end", "ok \xEF\xBF\xBD end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Attr> attrs;
    // attOemCodepage carries the code page, then a zero 32-bit value.
    if (c.oemCodePage) attrs.push_back({1, 0x00069007, Le32(c.oemCodePage) + Le32(0)});
    // The subject, the body property and the attachment title carry the same bytes. Every case
    // therefore checks the attribute string, the PT_STRING8 property and the title against one
    // text.
    attrs.push_back({1, 0x00018004, c.bytes + '\0'});
    attrs.push_back({1, 0x00069003, MsgPropsWithText(PR_BODY, c.bytes, c.messageCodePage)});
    attrs.push_back(kRend);
    attrs.push_back({2, 0x00018010, c.bytes + '\0'});
    attrs.push_back(kData);
    Ref<IMessage> message;
    std::string problem;
    ASSERT_EQ(S_OK, Decode(Stream(attrs), &message.p, problem)) << problem;
    EXPECT_EQ(c.utf8, Utf8Of(message.p, PR_SUBJECT)) << "attribute string";
    EXPECT_EQ(c.utf8, Utf8Of(message.p, PR_BODY)) << "PT_STRING8 property";
    Ref<IAttach> attach;
    ASSERT_EQ(S_OK, message->OpenAttach(0, nullptr, 0, &attach.p));
    EXPECT_EQ(c.utf8, Utf8Of(attach.p, PR_ATTACH_FILENAME)) << "attachment title";
  }
}

TEST_F(TnefReaderTest, EveryElementOfAMultiValuedEightBitTextIsConverted) {
  // PT_MV_STRING8 in a list: count, then each element's length and bytes padded to four.
  const std::string first = "\xCF\xF0\xE8\xE2\xE5\xF2", second = "\xEC\xE8\xF0";  // Привет, мир
  // One property of tag 0x6610 with two values.
  std::string list = Le32(1) + Le32(PROP_TAG(PT_MV_STRING8, 0x6610)) + Le32(2);
  for (const std::string& text : {first, second}) {
    std::string value = text + '\0';
    // The length counts the terminator before padding: 7 for the first element, which pads to 8,
    // and 4 for the second, which needs none.
    list += Le32(static_cast<uint32_t>(value.size()));
    value.resize((value.size() + 3) & ~size_t{3}, '\0');
    list += value;
  }
  Ref<IMessage> message;
  std::string problem;
  // attOemCodepage 1251 comes first, so both elements are read as Cyrillic.
  ASSERT_EQ(S_OK, Decode(Stream({{1, 0x00069007, Le32(1251) + Le32(0)}, kSubject, {1, 0x00069003, list}}), &message.p,
                         problem))
      << problem;
  SPropValue* value = nullptr;
  // Asked for as PT_MV_UNICODE: the reader must have converted every element, not only the first.
  ASSERT_EQ(S_OK, HrGetOneProp(message.p, PROP_TAG(PT_MV_UNICODE, 0x6610), &value));
  ASSERT_EQ(2u, value->Value.MVszW.cValues);
  EXPECT_EQ("Привет", Utf16ToUtf8(reinterpret_cast<const char16_t*>(value->Value.MVszW.lppszW[0])));
  EXPECT_EQ("мир", Utf16ToUtf8(reinterpret_cast<const char16_t*>(value->Value.MVszW.lppszW[1])));
  MAPIFreeBuffer(value);
}
