// See TnefReader.h. A stream is its signature, a 16-bit key, then
// attributes: level (1 message, 2 attachment), id (type << 16 | number),
// length, data, and a 16-bit checksum (sum of the data bytes). An
// attachment's attributes begin with attAttachRendData. Properties from the
// MAPI lists win over those derived from legacy attributes, whichever
// comes first in the stream.
#include "platform/mapi/TnefReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/TextCodePage.h"
#include "platform/mapi/TnefProps.h"

namespace mapi {
namespace {

constexpr uint8_t kLevelMessage = 1;
constexpr uint8_t kLevelAttachment = 2;
constexpr int kMaxEmbedding = 16;

// Attribute ids as the stream carries them (type in the high word).
enum : uint32_t {
  attFrom = 0x00008000,
  attSubject = 0x00018004,
  attDateSent = 0x00038005,
  attDateRecd = 0x00038006,
  attMessageStatus = 0x00068007,
  attMessageClass = 0x00078008,
  attMessageID = 0x00018009,
  attBody = 0x0002800C,
  attPriority = 0x0004800D,
  attAttachData = 0x0006800F,
  attAttachTitle = 0x00018010,
  attAttachMetaFile = 0x00068011,
  attAttachCreateDate = 0x00038012,
  attAttachModifyDate = 0x00038013,
  attDateModified = 0x00038020,
  attAttachTransportFilename = 0x00069001,
  attAttachRendData = 0x00069002,
  attMsgProps = 0x00069003,
  attRecipTable = 0x00069004,
  attAttachment = 0x00069005,
  attOemCodepage = 0x00069007,
};

constexpr ULONG PR_MESSAGE_CODEPAGE = PROP_TAG(PT_LONG, 0x3FFD);

constexpr ULONG PR_IMPORTANCE = PROP_TAG(PT_LONG, 0x0017);
constexpr ULONG PR_SEARCH_KEY_TAG = PROP_TAG(PT_BINARY, 0x300B);
constexpr ULONG PR_ATTACH_RENDERING = PROP_TAG(PT_BINARY, 0x3709);
constexpr ULONG PR_ATTACH_TRANSPORT_NAME = PROP_TAG(PT_STRING8, 0x370C);
constexpr ULONG ATTACH_OLE = 6;
// {00020307-0000-0000-C000-000000000046}
constexpr uint8_t kIidMessage[16] = {0x07, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t U32(std::string_view b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

std::string Bytes32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A TNEF date (year, month, day, hour, minute, second, weekday) as FILETIME.
std::string FileTimeOf(std::string_view d) {
  if (d.size() < 12) return {};
  int64_t y = U16(d, 0), m = U16(d, 2), day = U16(d, 4);
  if (m < 1 || m > 12 || day < 1 || day > 31 || y < 1601) return {};
  // Days from the civil date (proleptic Gregorian), then from 1601-01-01.
  int64_t yy = m <= 2 ? y - 1 : y;
  int64_t era = yy / 400, yoe = yy - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;  // since 1970
  days += 134774;                                                               // 1601 to 1970
  int64_t seconds = days * 86400 + U16(d, 6) * 3600 + U16(d, 8) * 60 + U16(d, 10);
  uint64_t ticks = static_cast<uint64_t>(seconds) * 10000000ULL;
  return std::string(reinterpret_cast<const char*>(&ticks), 8);
}

// Text attributes end in a zero byte the store does not keep.
std::string TextOf(std::string_view data) {
  std::string text(data);
  if (auto end = text.find('\0'); end != std::string::npos) text.resize(end);
  return text;
}

struct PendingProp {
  StoredProp value;
  std::optional<msg::NamedProp> name;
  // Attachment data is not copied out of the stream: it goes straight
  // from there into the attachment's property stream.
  std::optional<std::string_view> borrowed;
};

// A large binary value written through a property stream instead of
// SetProps, so it is never held in memory twice.
struct StreamedValue {
  ULONG tag;
  std::string owned;
  std::optional<std::string_view> borrowed;
  std::string_view View() const { return borrowed ? *borrowed : std::string_view(owned); }
};

// The 16-bit sum of the bytes, eight at a time: the byte lanes of a 64-bit
// word are added in 16-bit halves that cannot overflow within a block.
uint16_t Checksum(std::string_view data) {
  uint64_t total = 0;
  size_t at = 0;
  constexpr uint64_t kLow = 0x00FF00FF00FF00FFULL;
  while (data.size() - at >= 8) {
    size_t block = std::min<size_t>((data.size() - at) / 8, 128);  // 128 * 2 * 255 < 65536
    uint64_t lanes = 0;
    for (size_t i = 0; i < block; ++i, at += 8) {
      uint64_t word;
      std::memcpy(&word, data.data() + at, 8);
      lanes += (word & kLow) + ((word >> 8) & kLow);
    }
    for (int shift = 0; shift < 64; shift += 16) total += (lanes >> shift) & 0xFFFF;
  }
  for (; at < data.size(); ++at) total += static_cast<uint8_t>(data[at]);
  return static_cast<uint16_t>(total);
}

// Properties of one object collected before they are set: MAPI lists
// override, legacy attributes only fill gaps.
class PropSet {
 public:
  void Legacy(ULONG tag, std::string bytes) {
    if (!bytes.empty() || PROP_TYPE(tag) == PT_STRING8 || PROP_TYPE(tag) == PT_BINARY)
      legacy_.emplace(Key(tag, nullptr), PendingProp{{tag, std::move(bytes)}, {}, {}});
  }
  // `data` must outlive the decoding (it is a piece of the stream).
  void LegacyView(ULONG tag, std::string_view data) {
    legacy_.emplace(Key(tag, nullptr), PendingProp{{tag, {}}, {}, data});
  }
  void Mapi(tnef::Prop prop) {
    std::string key = Key(prop.tag, prop.name ? &*prop.name : nullptr);
    mapi_[key] = PendingProp{{prop.tag, std::move(prop.bytes)}, std::move(prop.name), {}};
  }
  // Everything, moved out: attachment data is large.
  std::vector<PendingProp> Take() {
    std::vector<PendingProp> all;
    for (auto& [key, p] : legacy_)
      if (!mapi_.count(key)) all.push_back(std::move(p));
    for (auto& [key, p] : mapi_) all.push_back(std::move(p));
    legacy_.clear();
    mapi_.clear();
    return all;
  }

 private:
  // Same id, any type: a MAPI PR_SUBJECT_W replaces the legacy PR_SUBJECT.
  static std::string Key(ULONG tag, const msg::NamedProp* name) {
    if (!name) return std::to_string(PROP_ID(tag));
    return GuidBytes(name->guid) + std::to_string(name->kind) + ":" +
           (name->kind == MNID_ID ? std::to_string(name->id) : Utf16ToUtf8(name->name));
  }
  std::map<std::string, PendingProp> legacy_;
  std::map<std::string, PendingProp> mapi_;
};

struct Attachment {
  PropSet props;
  std::string embedded;  // a TNEF stream of an embedded message
};

class TnefDecoder {
 public:
  // `codePage`: that of the stream holding this one, for an embedded
  // message that names none of its own.
  TnefDecoder(std::string& problem, int depth, std::function<void()> spent = nullptr, uint32_t codePage = 0)
      : problem_(problem), depth_(depth), spent_(std::move(spent)), outerCodePage_(codePage) {}

  HRESULT Decode(std::string_view bytes, IMessage* message) {
    target_ = message;
    if (depth_ > kMaxEmbedding) return Fail("embedded messages are nested too deeply");
    if (bytes.size() < 6 || U32(bytes, 0) != kTnefSignature) return Fail("not a TNEF stream (no signature)");
    size_t at = 6;
    bool damaged = false;
    // A tail shorter than an attribute header is a line end or padding added
    // on the way, not content.
    while (bytes.size() - at >= kAttributeHeader + 2) {
      size_t start = at;
      if (FAILED(NextAttribute(bytes, at))) {
        if (problem_.empty()) problem_ = "the store refused an attachment";
        // What came before the damage is sound: keep it and say what is lost.
        problem_ += " at byte " + std::to_string(start) + "; the rest of the stream is left out";
        damaged = true;
        break;
      }
    }
    if (!damaged && at == 6) return Fail("TNEF stream holds no attribute");
    if (HRESULT hr = Store(message); FAILED(hr)) return hr;
    // An embedded message may have been damaged too.
    return damaged || !problem_.empty() ? MAPI_W_PARTIAL_COMPLETION : S_OK;
  }

 private:
  static constexpr size_t kAttributeHeader = 9;

  HRESULT NextAttribute(std::string_view bytes, size_t& at) {
    uint8_t level = static_cast<uint8_t>(bytes[at]);
    uint32_t id = U32(bytes, at + 1);
    uint32_t length = U32(bytes, at + 5);
    at += kAttributeHeader;
    if (level != kLevelMessage && level != kLevelAttachment) return Fail(AttributeName(id) + " has an unknown level");
    if (length > bytes.size() - at - 2) return Fail(AttributeName(id) + " runs past the end of the stream");
    std::string_view data = bytes.substr(at, length);
    if (Checksum(data) != U16(bytes, at + length)) return Fail(AttributeName(id) + " has a wrong checksum");
    at += length + 2;
    return level == kLevelMessage ? MessageAttribute(id, data) : AttachmentAttribute(id, data);
  }

  HRESULT Fail(const std::string& why) {
    if (problem_.empty()) problem_ = why;
    return MAPI_E_CORRUPT_DATA;
  }

  static std::string AttributeName(uint32_t id) {
    char text[32];
    std::snprintf(text, sizeof text, "TNEF attribute %08X", id);
    return text;
  }

  // The code page of the stream's 8-bit strings: attOemCodepage says it
  // for the whole stream; without it the message's own code page, then that
  // of the stream this one is embedded in; the store's when none is named.
  // PR_INTERNET_CPID is left alone: it is the charset the body had as a
  // mail, which Outlook's own files show differing from their 8-bit strings.
  uint32_t CodePage() const {
    for (uint32_t named : {oemCodePage_, messageCodePage_, outerCodePage_})
      if (named) return named;
    return kStoreCodePage;
  }

  void NoteCodePage(const std::vector<tnef::Prop>& props) {
    for (const tnef::Prop& p : props)
      if (!p.name && p.tag == PR_MESSAGE_CODEPAGE && p.bytes.size() == 4) messageCodePage_ = U32(p.bytes, 0);
  }

  HRESULT MessageAttribute(uint32_t id, std::string_view data) {
    switch (id) {
      case attOemCodepage:
        if (data.size() >= 4) oemCodePage_ = U32(data, 0);
        break;
      case attSubject: message_.Legacy(PR_SUBJECT, TextOf(data)); break;
      case attBody: message_.Legacy(PR_BODY, TextOf(data)); break;
      case attMessageClass: message_.Legacy(PR_MESSAGE_CLASS, TextOf(data)); break;
      case attMessageID: message_.Legacy(PR_SEARCH_KEY_TAG, TextOf(data)); break;
      case attDateSent: message_.Legacy(PR_CLIENT_SUBMIT_TIME, FileTimeOf(data)); break;
      case attDateRecd: message_.Legacy(PR_MESSAGE_DELIVERY_TIME, FileTimeOf(data)); break;
      case attDateModified: message_.Legacy(PR_LAST_MODIFICATION_TIME, FileTimeOf(data)); break;
      case attPriority:
        // 1 high, 2 normal, 3 low; the importance counts the other way.
        if (data.size() >= 2 && U16(data, 0) >= 1 && U16(data, 0) <= 3)
          message_.Legacy(PR_IMPORTANCE, Bytes32(3 - U16(data, 0)));
        break;
      case attMsgProps: {
        std::vector<tnef::Prop> props;
        size_t at = 0;
        if (!tnef::ReadPropList(data, at, props, problem_)) return MAPI_E_CORRUPT_DATA;
        NoteCodePage(props);
        for (tnef::Prop& p : props) message_.Mapi(std::move(p));
        break;
      }
      case attRecipTable: {
        std::vector<std::vector<tnef::Prop>> rows;
        if (!tnef::ReadRowList(data, rows, problem_)) return MAPI_E_CORRUPT_DATA;
        for (auto& row : rows) recipients_.push_back(std::move(row));
        break;
      }
      default: break;  // attributes without a property the gateway uses
    }
    return S_OK;
  }

  Attachment& Current() {
    if (!current_) current_ = std::make_unique<Attachment>();
    return *current_;
  }

  // An attachment's attributes are contiguous: once the next one begins (or
  // the stream ends) it goes to the store, so only one is held at a time.
  HRESULT FlushAttachment() {
    if (!current_) return S_OK;
    std::unique_ptr<Attachment> done = std::move(current_);
    HRESULT hr = StoreAttachment(target_, *done);
    if (SUCCEEDED(hr) && spent_) spent_();
    return hr;
  }

  HRESULT AttachmentAttribute(uint32_t id, std::string_view data) {
    if (id == attAttachRendData) {
      if (HRESULT hr = FlushAttachment(); FAILED(hr)) return hr;
      Attachment& a = Current();
      if (data.size() >= 6) {
        a.props.Legacy(PR_ATTACH_METHOD, Bytes32(U16(data, 0) == 2 ? ATTACH_OLE : ATTACH_BY_VALUE));
        a.props.Legacy(PR_RENDERING_POSITION, Bytes32(U32(data, 2)));
      }
      return S_OK;
    }
    Attachment& a = Current();
    switch (id) {
      case attAttachTitle: a.props.Legacy(PR_ATTACH_FILENAME, TextOf(data)); break;
      case attAttachData: a.props.LegacyView(PR_ATTACH_DATA_BIN, data); break;
      case attAttachMetaFile: a.props.Legacy(PR_ATTACH_RENDERING, std::string(data)); break;
      case attAttachCreateDate: a.props.Legacy(PR_CREATION_TIME, FileTimeOf(data)); break;
      case attAttachModifyDate: a.props.Legacy(PR_LAST_MODIFICATION_TIME, FileTimeOf(data)); break;
      case attAttachTransportFilename: a.props.Legacy(PR_ATTACH_TRANSPORT_NAME, TextOf(data)); break;
      case attAttachment: {
        std::vector<tnef::Prop> props;
        size_t at = 0;
        if (!tnef::ReadPropList(data, at, props, problem_)) return MAPI_E_CORRUPT_DATA;
        for (tnef::Prop& p : props) {
          if (PROP_TYPE(p.tag) == PT_OBJECT && PROP_ID(p.tag) == PROP_ID(PR_ATTACH_DATA_OBJ)) {
            // The object's interface id comes first; a message is a TNEF
            // stream of its own, anything else (an OLE storage) stays bytes.
            if (p.bytes.size() < 16) return Fail("attachment object without an interface id");
            std::string content = p.bytes.substr(16);
            if (p.bytes.compare(0, 16, std::string(reinterpret_cast<const char*>(kIidMessage), 16)) == 0)
              a.embedded = std::move(content);
            else
              a.props.Mapi({PR_ATTACH_DATA_BIN, std::nullopt, std::move(content)});
            continue;
          }
          a.props.Mapi(std::move(p));
        }
        break;
      }
      default: break;
    }
    return S_OK;
  }

  // Named ids in the stream are only valid with their names: the store
  // gives its own.
  HRESULT ToValues(IMAPIProp* target, std::vector<PendingProp> props, std::vector<StoredProp>& out,
                   std::vector<StreamedValue>* streamed = nullptr) {
    for (PendingProp& p : props) {
      ULONG type = PROP_TYPE(p.value.tag);
      if (type == PT_OBJECT || type == PT_ERROR || type == PT_NULL || type == PT_UNSPECIFIED) continue;
      StoredProp value = std::move(p.value);
      if (p.name) {
        GUID guid = p.name->guid;
        std::u16string text = p.name->name;
        MAPINAMEID name{&guid, p.name->kind, {}};
        if (p.name->kind == MNID_ID) name.Kind.lID = p.name->id;
        else name.Kind.lpwstrName = text.data();
        MAPINAMEID* list[] = {&name};
        SPropTagArray* tags = nullptr;
        HRESULT hr = target->GetIDsFromNames(1, list, MAPI_CREATE, &tags);
        bool ok = SUCCEEDED(hr) && tags && tags->cValues == 1 && PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR;
        ULONG id = ok ? PROP_ID(tags->aulPropTag[0]) : 0;
        MAPIFreeBuffer(tags);
        if (!ok) continue;  // a name the store cannot keep
        value.tag = PROP_TAG(type, id);
      } else if (PROP_ID(value.tag) >= msg::kFirstNamedId) {
        continue;
      }
      if (streamed && type == PT_BINARY && (p.borrowed || value.bytes.size() >= kLargeValueSize)) {
        streamed->push_back({value.tag, std::move(value.bytes), p.borrowed});
        continue;
      }
      if (p.borrowed) value.bytes.assign(p.borrowed->data(), p.borrowed->size());
      TextToStoreCodePage(value, CodePage());
      out.push_back(std::move(value));
    }
    return S_OK;
  }

  HRESULT WriteStreams(IMAPIProp* target, const std::vector<StreamedValue>& values) {
    for (const StreamedValue& v : values) {
      IUnknown* object = nullptr;
      HRESULT hr = target->OpenProperty(v.tag, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &object);
      if (FAILED(hr)) return hr;
      auto* stream = static_cast<IStream*>(object);
      std::string_view rest = v.View();
      while (SUCCEEDED(hr) && !rest.empty()) {
        ULONG chunk = static_cast<ULONG>(std::min<size_t>(rest.size(), size_t{1} << 30));
        hr = stream->Write(rest.data(), chunk, nullptr);
        rest.remove_prefix(chunk);
      }
      if (SUCCEEDED(hr)) hr = stream->Commit(0);
      stream->Release();
      if (FAILED(hr)) return Fail("a large TNEF value could not be stored: " + std::string(hr == STG_E_MEDIUMFULL ? "no space" : "write failed"));
    }
    return S_OK;
  }

  HRESULT SetAll(IMAPIProp* target, const std::vector<StoredProp>& props) {
    void* block = nullptr;
    if (HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (props.size() + 1)), &block); FAILED(hr))
      return hr;
    auto* values = static_cast<SPropValue*>(block);
    HRESULT hr = S_OK;
    for (size_t i = 0; i < props.size() && SUCCEEDED(hr); ++i) {
      hr = DecodeProp(props[i].tag, props[i].bytes, block, values[i]);
      if (FAILED(hr)) Fail("a TNEF property value does not fit its type");
    }
    SPropProblemArray* problems = nullptr;
    if (SUCCEEDED(hr)) hr = target->SetProps(static_cast<ULONG>(props.size()), values, &problems);
    MAPIFreeBuffer(problems);
    MAPIFreeBuffer(block);
    return hr;
  }

  HRESULT Store(IMessage* message) {
    // A failure inside an attachment already said why; what follows it is
    // not read, but the message keeps what came before.
    if (HRESULT hr = FlushAttachment(); FAILED(hr)) return hr;
    std::vector<StoredProp> values;
    std::vector<StreamedValue> streamed;
    ToValues(message, message_.Take(), values, &streamed);
    if (HRESULT hr = SetAll(message, values); FAILED(hr)) return hr;
    if (HRESULT hr = WriteStreams(message, streamed); FAILED(hr)) return hr;
    for (const auto& row : recipients_) {
      PropSet set;
      for (const tnef::Prop& p : row) set.Mapi(p);
      std::vector<StoredProp> rowValues;
      ToValues(message, set.Take(), rowValues);
      if (HRESULT hr = AddRecipient(message, rowValues); FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT AddRecipient(IMessage* message, const std::vector<StoredProp>& row) {
    void* block = nullptr;
    if (HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (row.size() + 1)), &block); FAILED(hr))
      return hr;
    auto* values = static_cast<SPropValue*>(block);
    HRESULT hr = S_OK;
    for (size_t i = 0; i < row.size() && SUCCEEDED(hr); ++i) hr = DecodeProp(row[i].tag, row[i].bytes, block, values[i]);
    if (SUCCEEDED(hr)) {
      ADRLIST list{};
      list.cRows = 1;
      list.aRow[0].cValues = static_cast<ULONG>(row.size());
      list.aRow[0].lpProps = values;
      hr = message->ModifyRecipients(MODRECIP_ADD, &list);
    } else {
      Fail("a TNEF recipient value does not fit its type");
    }
    MAPIFreeBuffer(block);
    return hr;
  }

  HRESULT StoreAttachment(IMessage* message, Attachment& a) {
    IAttach* attach = nullptr;
    ULONG num = 0;
    if (HRESULT hr = message->CreateAttach(nullptr, 0, &num, &attach); FAILED(hr)) return hr;
    std::unique_ptr<IAttach, void (*)(IAttach*)> held(attach, [](IAttach* p) { p->Release(); });
    if (!a.embedded.empty()) a.props.Mapi({PR_ATTACH_METHOD, std::nullopt, Bytes32(ATTACH_EMBEDDED_MSG)});
    std::vector<StoredProp> values;
    std::vector<StreamedValue> streamed;
    ToValues(attach, a.props.Take(), values, &streamed);
    if (HRESULT hr = SetAll(attach, values); FAILED(hr)) return hr;
    if (HRESULT hr = WriteStreams(attach, streamed); FAILED(hr)) return hr;
    if (!a.embedded.empty()) {
      IUnknown* object = nullptr;
      HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, &object);
      if (FAILED(hr)) return hr;
      auto* inner = static_cast<IMessage*>(object);
      TnefDecoder nested(problem_, depth_ + 1, nullptr, CodePage());
      hr = nested.Decode(a.embedded, inner);
      if (SUCCEEDED(hr)) hr = inner->SaveChanges(0);
      inner->Release();
      if (FAILED(hr)) return hr;
    }
    return attach->SaveChanges(0);
  }

  std::string& problem_;
  int depth_;
  std::function<void()> spent_;
  uint32_t outerCodePage_;
  uint32_t oemCodePage_ = 0, messageCodePage_ = 0;
  PropSet message_;
  std::vector<std::vector<tnef::Prop>> recipients_;
  IMessage* target_ = nullptr;
  std::unique_ptr<Attachment> current_;
};

}  // namespace

HRESULT DecodeTnef(std::string_view bytes, IMessage* message, std::string& problem) {
  return DecodeTnef(bytes, message, problem, nullptr);
}

HRESULT DecodeTnef(std::string_view bytes, IMessage* message, std::string& problem, const std::function<void()>& spent) {
  if (!message) return MAPI_E_INVALID_PARAMETER;
  problem.clear();
  TnefDecoder decoder(problem, 0, spent);
  return decoder.Decode(bytes, message);
}

}  // namespace mapi
