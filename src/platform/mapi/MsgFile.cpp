// See MsgFile.h. Reading walks the compound file's storages (message,
// "__recip_version1.0_#N", "__attach_version1.0_#N", embedded messages in
// "__substg1.0_3701000D") and fills the store objects through their
// interfaces; writing does the reverse. Named properties go through their
// names, since file and store number them differently.
#include "platform/mapi/MsgFile.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "platform/mapi/CompoundFileReader.h"
#include "platform/mapi/CompoundFileWriter.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MsgNamedProps.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/TextCodePage.h"
#include "platform/sys/AtomicFile.h"

namespace mapi {
namespace {

// Deeper nesting than this is refused: it only comes from hostile files.
constexpr int kMaxEmbedding = 16;
// The same tag serves two purposes: its value-stream name names the storage of an attached message
// or OLE object, and the store's `OpenProperty` opens it as an `IMessage`.
const ULONG kEmbeddedTag = PR_ATTACH_DATA_OBJ;
// `CodePageOf` looks only for this tag, and only with a 4-byte value.
constexpr ULONG PR_MESSAGE_CODEPAGE = PROP_TAG(PT_LONG, 0x3FFD);

// Holds one reference of a store object.
template <class T>
class Held {
 public:
  Held() = default;
  // Copying is removed so that two holders never release the same reference.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Runs at scope end, so every early return in the reader and the writer drops the objects it
  // opened.
  ~Held() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Hands the slot to an open or create call that fills it. A pointer already held would not be
  // released, so each use here is on a fresh holder.
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

// A MAPI block freed when it goes.
template <class T>
struct Block {
  T* p = nullptr;
  // Frees the block on every path out of the scope, including the early failure returns.
  ~Block() { MAPIFreeBuffer(p); }
};

// Store ids that belong to one store object and mean nothing elsewhere.
bool IsStoreLocal(ULONG tag) {
  // Matches by id alone, so every type variant of these ids is dropped. Both the reader and the
  // writer skip them: a .msg carries none, and a loaded message gets its ids from the store.
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_ENTRYID):
    case PROP_ID(PR_STORE_ENTRYID):
    case PROP_ID(PR_STORE_RECORD_KEY):
    case PROP_ID(PR_PARENT_ENTRYID):
    case PROP_ID(PR_RECORD_KEY):
    case PROP_ID(PR_INSTANCE_KEY):
    case PROP_ID(PR_OBJECT_TYPE):
    case PROP_ID(PR_ATTACH_NUM):
      return true;
  }
  return false;
}

// Children of `storage` whose names are `prefix` and a hex number, by number.
std::vector<uint32_t> NumberedChildren(const CompoundFileReader& file, uint32_t storage, const std::string& prefix) {
  // Pairs of (number, entry id), so that sorting orders by the parsed number. For example, suffix
  // "0000000A" parses to 10 and comes after "00000002". Equal numbers are kept and ordered by
  // entry id.
  std::vector<std::pair<unsigned long, uint32_t>> found;
  for (uint32_t id : file.Children(storage)) {
    const cfb::DirectoryEntry& e = file.Entry(id);
    // Skips streams, and skips names that are only the prefix with no digits after it.
    if (e.type != cfb::EntryType::kStorage || e.name.size() <= prefix.size() ||
        e.name.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::string digits = e.name.substr(prefix.size());
    // A suffix with any non-hex character is skipped rather than read as a number.
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
    found.emplace_back(std::stoul(digits, nullptr, 16), id);
  }
  std::sort(found.begin(), found.end());
  std::vector<uint32_t> ids;
  for (const auto& [number, id] : found) ids.push_back(id);
  return ids;
}

// A large binary value left in its stream until it is copied through the
// target's property stream.
struct LargeStream {
  ULONG tag;
  uint32_t stream;
};

// Loads a compound file into a store message. Name ids are read first, then `FillMessage` walks
// the storages recursively. `problem_` keeps the first specific failure text.
class MsgReader {
 public:
  // Holds `file` by reference, so the reader must not outlive it. `spent` may be empty.
  MsgReader(const CompoundFileReader& file, std::function<void()> spent) : file_(file), spent_(std::move(spent)) {}

  HRESULT Load(IMessage* message, std::string& problem) {
    // The name-id storage is read before any property because `StoreIdOf` needs `names_`. If the
    // storage is absent, `names_` stays empty and every named property is dropped.
    uint32_t nameIds = file_.Find(CompoundFileReader::kRoot, msg::kNameIdStorage);
    if (nameIds != cfb::kNoStream && file_.Entry(nameIds).type == cfb::EntryType::kStorage &&
        !msg::ReadNameIds(SourceOf(nameIds), names_, problem_))
      return Fail(problem);
    // The root is read as a message at depth 0. `kStoreCodePage` stands in as the outer code page
    // when the message has no `PR_MESSAGE_CODEPAGE` of its own.
    if (HRESULT hr = FillMessage(CompoundFileReader::kRoot, msg::ObjectKind::kMessage, message, 0, kStoreCodePage);
        FAILED(hr))
      return Fail(problem, hr);
    return S_OK;
  }

 private:
  // Prefers the first specific text recorded during the load. The generic text is used only when
  // nothing more precise was set.
  HRESULT Fail(std::string& problem, HRESULT hr = MAPI_E_CORRUPT_DATA) {
    problem = problem_.empty() ? "the message could not be stored" : problem_;
    return hr;
  }

  // The lambda captures `this` and the storage id, so it is valid only while the reader lives. A
  // missing name, or a name that is a storage, gives false without a problem text. A read error
  // records only the first problem.
  msg::StreamSource SourceOf(uint32_t storage) {
    return [this, storage](const std::string& name, std::string& bytes) {
      uint32_t id = file_.Find(storage, name);
      if (id == cfb::kNoStream || file_.Entry(id).type != cfb::EntryType::kStream) return false;
      std::string problem;
      if (file_.ReadStream(id, bytes, problem)) return true;
      if (problem_.empty()) problem_ = problem;
      return false;
    };
  }

  // The properties of one object, with named ids turned into the store's.
  HRESULT ReadProps(uint32_t storage, msg::ObjectKind kind, IMAPIProp* target, std::vector<StoredProp>& props,
                    std::vector<LargeStream>* large = nullptr) {
    std::string stream;
    uint32_t id = file_.Find(storage, msg::kPropertiesStream);
    // A missing or unreadable properties stream makes the whole object corrupt, not just empty.
    if (id == cfb::kNoStream || !file_.ReadStream(id, stream, problem_)) {
      if (problem_.empty()) problem_ = "an object of the message has no property stream";
      return MAPI_E_CORRUPT_DATA;
    }
    msg::Counts counts;
    std::vector<msg::Entry> entries;
    if (!msg::ParsePropertyStream(stream, kind, counts, entries, problem_)) return MAPI_E_CORRUPT_DATA;
    msg::StreamSource source = SourceOf(storage);
    for (const msg::Entry& entry : entries) {
      ULONG type = PROP_TYPE(entry.tag);
      // Object values are reached through storages, never through entries. Error, null and
      // unspecified values carry nothing to store.
      if (type == PT_OBJECT || type == PT_ERROR || type == PT_NULL || type == PT_UNSPECIFIED) continue;
      if (IsStoreLocal(entry.tag)) continue;
      ULONG tag = entry.tag;
      // Ids from `kFirstNamedId` up index `names_` by their offset. For example, id
      // `kFirstNamedId` + 3 looks up `names_[3]`, and the store id replaces it while the type is
      // kept.
      if (PROP_ID(entry.tag) >= msg::kFirstNamedId) {
        std::optional<ULONG> storeId = StoreIdOf(PROP_ID(entry.tag) - msg::kFirstNamedId, target);
        if (!storeId) continue;  // a name the file does not define: nothing to file it under
        tag = PROP_TAG(type, *storeId);
      }
      // The stream is looked up with the file's own tag, since stream names follow the file's
      // numbering. The store tag is what goes into `large`. Only callers that pass `large` get
      // this treatment; recipients pass none, so their binaries are always decoded in memory.
      if (uint32_t stream = LargeValueStream(storage, entry.tag); large && stream != cfb::kNoStream) {
        large->push_back({tag, stream});
        continue;
      }
      StoredProp prop;
      // Values that stay in memory are decoded here, with `source` fetching any value stream the
      // entry refers to.
      if (!msg::DecodeValue(entry, source, prop, problem_)) return MAPI_E_CORRUPT_DATA;
      prop.tag = tag;
      props.push_back(std::move(prop));
    }
    return S_OK;
  }

  // The value stream of a binary property too large to copy into memory.
  uint32_t LargeValueStream(uint32_t storage, ULONG tag) const {
    // Only binaries qualify, and only when their value stream is at least `kLargeValueSize` bytes;
    // smaller ones are decoded in memory.
    if (PROP_TYPE(tag) != PT_BINARY) return cfb::kNoStream;
    uint32_t id = file_.Find(storage, msg::ValueStreamName(tag));
    if (id == cfb::kNoStream || file_.Entry(id).type != cfb::EntryType::kStream ||
        file_.Entry(id).size < kLargeValueSize)
      return cfb::kNoStream;
    return id;
  }

  // Copies each large value from the file into the target's property stream.
  HRESULT WriteLarge(IMAPIProp* target, const std::vector<LargeStream>& large) {
    // Each value is opened as a created, writable `IStream` on the target and filled piece by
    // piece, so the whole value is never held in memory at once.
    for (const LargeStream& value : large) {
      Held<IUnknown> object;
      if (HRESULT hr = target->OpenProperty(value.tag, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, object.out());
          FAILED(hr)) {
        problem_ = "the store refused a large property of the message";
        return hr;
      }
      auto* stream = static_cast<IStream*>(object.get());
      HRESULT hr = S_OK;
      bool read = file_.ReadStreamPieces(value.stream, [&](std::string_view piece) {
        while (SUCCEEDED(hr) && !piece.empty()) {
          // Caps each write at 1 GiB so the length fits a `ULONG`. For example, a 2.5 GiB piece
          // becomes writes of 1 GiB, 1 GiB and 0.5 GiB.
          ULONG chunk = static_cast<ULONG>(std::min<size_t>(piece.size(), size_t{1} << 30));
          hr = stream->Write(piece.data(), chunk, nullptr);
          piece.remove_prefix(chunk);
        }
        // Returning false stops `ReadStreamPieces` once a write has failed.
        return SUCCEEDED(hr);
      }, problem_);
      // Checked before `read` because a write failure also makes the read report false. This way
      // the store's error code wins over a corrupt-data code.
      if (FAILED(hr)) {
        problem_ = "a large property could not be stored: " + std::string(hr == STG_E_MEDIUMFULL ? "no space" : "write failed");
        return hr;
      }
      if (!read) return MAPI_E_CORRUPT_DATA;
      // `spent_` runs only after the value is committed, when its source bytes are no longer
      // needed.
      if (HRESULT commit = stream->Commit(0); FAILED(commit)) return commit;
      if (spent_) spent_();
    }
    return S_OK;
  }

  // Turns a file name-id index into the store's id. Only successful lookups are cached, so a
  // failing name is asked again each time it appears. With `MAPI_CREATE`, the store assigns an id
  // to a name it has not seen.
  std::optional<ULONG> StoreIdOf(size_t index, IMAPIProp* target) {
    if (auto known = storeIds_.find(index); known != storeIds_.end()) return known->second;
    if (index >= names_.size() || !names_[index]) return std::nullopt;
    const msg::NamedProp& n = *names_[index];
    // Local copies give the call writable storage for the guid and the name, and keep both alive
    // for the duration of the call.
    GUID guid = n.guid;
    std::u16string text = n.name;
    MAPINAMEID name{&guid, n.kind, {}};
    if (n.kind == MNID_ID) name.Kind.lID = n.id;
    else name.Kind.lpwstrName = text.data();
    MAPINAMEID* list[] = {&name};
    Block<SPropTagArray> tags;
    // Anything other than exactly one tag with a non-error type means the name cannot be filed,
    // and the caller drops the property.
    if (FAILED(target->GetIDsFromNames(1, list, MAPI_CREATE, &tags.p)) || !tags.p || tags.p->cValues != 1 ||
        PROP_TYPE(tags.p->aulPropTag[0]) == PT_ERROR)
      return std::nullopt;
    ULONG id = PROP_ID(tags.p->aulPropTag[0]);
    storeIds_[index] = id;
    return id;
  }

  // The values as one SPropValue array in one MAPI block.
  HRESULT ToValues(const std::vector<StoredProp>& props, Block<SPropValue>& values) {
    void* block = nullptr;
    // One entry more than needed, so an empty list still gets a nonzero-sized block.
    if (HRESULT hr = MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (props.size() + 1)), &block); FAILED(hr))
      return hr;
    values.p = static_cast<SPropValue*>(block);
    for (size_t i = 0; i < props.size(); ++i)
      if (HRESULT hr = DecodeProp(props[i].tag, props[i].bytes, block, values.p[i]); FAILED(hr)) {
        problem_ = "a property value does not fit its type";
        return MAPI_E_CORRUPT_DATA;
      }
    return S_OK;
  }

  // The per-property problem array is freed unread. Only the call's overall result fails the load.
  HRESULT SetAll(IMAPIProp* target, const std::vector<StoredProp>& props) {
    Block<SPropValue> values;
    if (HRESULT hr = ToValues(props, values); FAILED(hr)) return hr;
    Block<SPropProblemArray> problems;
    HRESULT hr = target->SetProps(static_cast<ULONG>(props.size()), values.p, &problems.p);
    if (FAILED(hr)) problem_ = "the store refused the message's properties";
    return hr;
  }

  // The message's 8-bit strings are in its PR_MESSAGE_CODEPAGE; an embedded
  // message without one is in that of the message holding it.
  static uint32_t CodePageOf(const std::vector<StoredProp>& props, uint32_t outer) {
    for (const StoredProp& p : props)
      if (p.tag == PR_MESSAGE_CODEPAGE && p.bytes.size() == 4) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p.bytes[i])) << (8 * i);
        if (v) return v;
      }
    return outer;
  }

  // 8-bit strings are recoded from `codePage` into the store's code page. Recipients and
  // attachments use their message's code page.
  static void ToStoreText(std::vector<StoredProp>& props, uint32_t codePage) {
    for (StoredProp& p : props) TextToStoreCodePage(p, codePage);
  }

  // Follows a fixed order: plain properties, then large values, then recipients, then attachments.
  // Depths 0 through `kMaxEmbedding` are accepted; the next level is refused.
  HRESULT FillMessage(uint32_t storage, msg::ObjectKind kind, IMessage* message, int depth, uint32_t outerCodePage) {
    if (depth > kMaxEmbedding) {
      problem_ = "embedded messages are nested too deeply";
      return MAPI_E_CORRUPT_DATA;
    }
    std::vector<StoredProp> props;
    std::vector<LargeStream> large;
    if (HRESULT hr = ReadProps(storage, kind, message, props, &large); FAILED(hr)) return hr;
    uint32_t codePage = CodePageOf(props, outerCodePage);
    ToStoreText(props, codePage);
    if (HRESULT hr = SetAll(message, props); FAILED(hr)) return hr;
    if (HRESULT hr = WriteLarge(message, large); FAILED(hr)) return hr;
    for (uint32_t recipient : NumberedChildren(file_, storage, msg::kRecipientPrefix)) {
      std::vector<StoredProp> row;
      if (HRESULT hr = ReadProps(recipient, msg::ObjectKind::kSubObject, message, row); FAILED(hr)) return hr;
      ToStoreText(row, codePage);
      Block<SPropValue> values;
      if (HRESULT hr = ToValues(row, values); FAILED(hr)) return hr;
      // A one-row `ADRLIST`, so each recipient is added by its own `MODRECIP_ADD` call in file
      // order.
      ADRLIST list{};
      list.cRows = 1;
      list.aRow[0].cValues = static_cast<ULONG>(row.size());
      list.aRow[0].lpProps = values.p;
      if (HRESULT hr = message->ModifyRecipients(MODRECIP_ADD, &list); FAILED(hr)) {
        problem_ = "the store refused a recipient of the message";
        return hr;
      }
    }
    for (uint32_t attachment : NumberedChildren(file_, storage, msg::kAttachmentPrefix))
      if (HRESULT hr = FillAttachment(attachment, message, depth, codePage); FAILED(hr)) return hr;
    return S_OK;
  }

  // The attachment is created before its properties are read, because named ids resolve against it
  // and the properties are set on it.
  HRESULT FillAttachment(uint32_t storage, IMessage* message, int depth, uint32_t codePage) {
    Held<IAttach> attach;
    ULONG num = 0;
    if (HRESULT hr = message->CreateAttach(nullptr, 0, &num, attach.out()); FAILED(hr)) return hr;
    std::vector<StoredProp> props;
    std::vector<LargeStream> large;
    if (HRESULT hr = ReadProps(storage, msg::ObjectKind::kSubObject, attach.get(), props, &large); FAILED(hr)) return hr;
    ToStoreText(props, codePage);
    if (HRESULT hr = SetAll(attach.get(), props); FAILED(hr)) return hr;
    if (HRESULT hr = WriteLarge(attach.get(), large); FAILED(hr)) return hr;
    // A storage under the embedded tag's name holds either an attached message, which has a
    // properties stream, or an OLE object's storage, which has none.
    uint32_t embedded = file_.Find(storage, msg::ValueStreamName(kEmbeddedTag));
    if (embedded != cfb::kNoStream && file_.Entry(embedded).type == cfb::EntryType::kStorage &&
        file_.Find(embedded, msg::kPropertiesStream) == cfb::kNoStream) {
      // An OLE object's storage, not a message: it becomes a compound file
      // of its own, the attachment's data, as a TNEF stream carries it.
      std::string bytes;
      if (HRESULT hr = StorageAsFile(embedded, bytes); FAILED(hr)) return hr;
      if (HRESULT hr = SetAll(attach.get(), {StoredProp{PR_ATTACH_DATA_BIN, std::move(bytes)}}); FAILED(hr)) return hr;
    } else if (embedded != cfb::kNoStream && file_.Entry(embedded).type == cfb::EntryType::kStorage) {
      Held<IUnknown> object;
      if (HRESULT hr = attach->OpenProperty(kEmbeddedTag, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, object.out());
          FAILED(hr))
        return hr;
      auto* inner = static_cast<IMessage*>(object.get());
      if (HRESULT hr = FillMessage(embedded, msg::ObjectKind::kEmbeddedMessage, inner, depth + 1, codePage); FAILED(hr))
        return hr;
      // The embedded message is saved before the attachment, so its contents are in place when the
      // attachment is saved.
      if (HRESULT hr = inner->SaveChanges(0); FAILED(hr)) return hr;
    }
    return attach->SaveChanges(0);
  }

  // Rebuilds the sub-tree as a stand-alone compound file in memory. A copy failure with no
  // recorded text gets the generic OLE message.
  HRESULT StorageAsFile(uint32_t storage, std::string& bytes) {
    CompoundFileWriter writer;
    if (!CopyStorage(storage, writer, CompoundFileWriter::kRoot, 0) || !writer.Build(bytes, problem_)) {
      if (problem_.empty()) problem_ = "an OLE attachment's storage could not be copied";
      return MAPI_E_CORRUPT_DATA;
    }
    return S_OK;
  }

  bool CopyStorage(uint32_t from, CompoundFileWriter& writer, uint32_t to, int depth) {
    // The same depth limit as for embedded messages bounds storage nesting.
    if (depth > kMaxEmbedding) return false;
    for (uint32_t id : file_.Children(from)) {
      const cfb::DirectoryEntry& e = file_.Entry(id);
      if (e.type == cfb::EntryType::kStorage) {
        uint32_t sub = 0;
        if (!writer.AddStorage(to, e.name, sub) || !CopyStorage(id, writer, sub, depth + 1)) return false;
        continue;
      }
      std::string content;
      // Each stream is read whole into memory before it is added to the writer.
      if (!file_.ReadStream(id, content, problem_) || !writer.AddStream(to, e.name, std::move(content))) return false;
    }
    return true;
  }

  const CompoundFileReader& file_;
  std::function<void()> spent_;
  // Indexed by the file's name-id index. An empty slot means no usable name, and properties using
  // that slot are dropped.
  std::vector<std::optional<msg::NamedProp>> names_;
  // Cache from file name-id index to store id, filled by `StoreIdOf`.
  std::map<size_t, ULONG> storeIds_;
  std::string problem_;
};

// Builds a .msg file in memory from a store message. Recipients and attachments are written,
// recursively, before each properties stream, and the name-id storage is written last, once every
// named property has been met.
class MsgWriter {
 public:
  explicit MsgWriter(std::vector<ULONG> leaveOut = {}) : leaveOut_(std::move(leaveOut)) {}

  HRESULT Build(IMessage* message, std::string& bytes, std::string& problem) {
    // Every named id, including those of recipients, attachments and embedded messages, is
    // resolved through the top message.
    namer_ = message;
    HRESULT hr = WriteMessage(message, CompoundFileWriter::kRoot, msg::ObjectKind::kMessage, 0);
    if (FAILED(hr)) {
      problem = problem_.empty() ? "the message could not be read from the store" : problem_;
      return hr;
    }
    uint32_t nameIds = 0;
    // Added only after `WriteMessage`, because `names_` gains entries as properties are collected.
    file_.AddStorage(CompoundFileWriter::kRoot, msg::kNameIdStorage, nameIds);
    for (auto& [name, data] : names_.Streams()) file_.AddStream(nameIds, name, data);
    // Any failure to assemble the file is reported as `MAPI_E_TOO_BIG`.
    if (!file_.Build(bytes, problem)) return MAPI_E_TOO_BIG;
    return S_OK;
  }

 private:
  // Turns values into entries and streams; named ids get the file's ids.
  HRESULT Collect(const SPropValue* values, ULONG count, std::vector<msg::Entry>& entries, msg::StreamMap& streams,
                  const std::vector<ULONG>& skip = {}) {
    for (ULONG i = 0; i < count; ++i) {
      const SPropValue& v = values[i];
      ULONG type = PROP_TYPE(v.ulPropTag);
      if (type == PT_ERROR || type == PT_OBJECT || type == PT_NULL || IsStoreLocal(v.ulPropTag)) continue;
      // The skip list matches by id alone, so all types of a left-out id go.
      if (std::any_of(skip.begin(), skip.end(), [&v](ULONG tag) { return PROP_ID(tag) == PROP_ID(v.ulPropTag); }))
        continue;
      StoredProp prop{v.ulPropTag, {}};
      // Values that `EncodeProp` cannot encode are dropped without failing.
      if (!EncodeProp(v, prop.bytes)) continue;
      if (PROP_ID(v.ulPropTag) >= msg::kFirstNamedId) {
        std::optional<msg::NamedProp> name = NameOf(v.ulPropTag);
        if (!name) continue;  // an id without a name in the store has no meaning outside it
        // The type is kept and the store's id is replaced by the file's id for the same name.
        prop.tag = PROP_TAG(type, names_.IdFor(*name));
      }
      msg::EncodeValue(prop, entries, streams);
    }
    // Returns S_OK on every path, so a dropped property never fails a save.
    return S_OK;
  }

  // Asks the top message for the name behind one tag. A missing guid, or a count other than one,
  // gives no name, and the caller drops the property. A string name with a null pointer is kept
  // with an empty name.
  std::optional<msg::NamedProp> NameOf(ULONG tag) {
    Block<SPropTagArray> tags;
    if (FAILED(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(1)), reinterpret_cast<void**>(&tags.p))))
      return std::nullopt;
    tags.p->cValues = 1;
    tags.p->aulPropTag[0] = tag;
    ULONG count = 0;
    MAPINAMEID** names = nullptr;
    SPropTagArray* asked = tags.p;
    if (FAILED(namer_->GetNamesFromIDs(&asked, nullptr, 0, &count, &names)) || !names) return std::nullopt;
    std::optional<msg::NamedProp> result;
    if (count == 1 && names[0] && names[0]->lpguid) {
      msg::NamedProp n;
      n.guid = *names[0]->lpguid;
      n.kind = names[0]->ulKind;
      if (n.kind == MNID_ID) n.id = names[0]->Kind.lID;
      else if (names[0]->Kind.lpwstrName) n.name = names[0]->Kind.lpwstrName;
      result = n;
    }
    MAPIFreeBuffer(names);
    return result;
  }

  HRESULT WriteProps(IMAPIProp* object, std::vector<msg::Entry>& entries, msg::StreamMap& streams,
                     const std::vector<ULONG>& skip = {}) {
    ULONG count = 0;
    Block<SPropValue> values;
    // A null tag list asks for every property the object has.
    HRESULT hr = object->GetProps(nullptr, 0, &count, &values.p);
    if (FAILED(hr)) {
      problem_ = "the store could not give the message's properties";
      return hr;
    }
    return Collect(values.p, count, entries, streams, skip);
  }

  void AddStreams(uint32_t storage, const msg::StreamMap& streams) {
    for (const auto& [name, data] : streams) file_.AddStream(storage, name, data);
  }

  HRESULT WriteMessage(IMessage* message, uint32_t storage, msg::ObjectKind kind, int depth) {
    if (depth > kMaxEmbedding) {
      problem_ = "embedded messages are nested too deeply";
      return MAPI_E_TOO_COMPLEX;
    }
    std::vector<msg::Entry> entries;
    msg::StreamMap streams;
    // `leaveOut_` applies only at depth 0, to the top message's own properties.
    if (HRESULT hr = WriteProps(message, entries, streams, depth == 0 ? leaveOut_ : std::vector<ULONG>{}); FAILED(hr))
      return hr;
    msg::Counts counts;
    // Recipients and attachments come first because they fill `counts`, which goes into the header
    // built by `BuildPropertyStream` below.
    if (HRESULT hr = WriteRecipients(message, storage, counts); FAILED(hr)) return hr;
    if (HRESULT hr = WriteAttachments(message, storage, counts, depth); FAILED(hr)) return hr;
    file_.AddStream(storage, msg::kPropertiesStream, msg::BuildPropertyStream(kind, counts, entries));
    AddStreams(storage, streams);
    return S_OK;
  }

  HRESULT WriteRecipients(IMessage* message, uint32_t storage, msg::Counts& counts) {
    Held<IMAPITable> table;
    Block<SRowSet> rows;
    if (FAILED(message->GetRecipientTable(0, table.out())) ||
        FAILED(HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, &rows.p))) {
      problem_ = "the store could not give the message's recipients";
      return MAPI_E_CALL_FAILED;
    }
    for (ULONG r = 0; r < rows.p->cRows; ++r) {
      std::vector<msg::Entry> entries;
      msg::StreamMap streams;
      Collect(rows.p->aRow[r].lpProps, rows.p->aRow[r].cValues, entries, streams);
      char name[40];
      // Storages are numbered by row position in hex. For example, row 10 becomes the prefix
      // followed by "0000000A".
      std::snprintf(name, sizeof name, "%s%08X", msg::kRecipientPrefix, static_cast<unsigned>(r));
      uint32_t sub = 0;
      file_.AddStorage(storage, name, sub);
      file_.AddStream(sub, msg::kPropertiesStream, msg::BuildPropertyStream(msg::ObjectKind::kSubObject, {}, entries));
      AddStreams(sub, streams);
    }
    // Both the count and the next id are set to the number of rows written.
    counts.recipientCount = counts.nextRecipientId = rows.p->cRows;
    FreeRows(rows);
    return S_OK;
  }

  static void FreeRows(Block<SRowSet>& rows) {
    // The row set is freed with `FreeProws`. Setting `p` to null keeps the `Block` from freeing it
    // a second time.
    FreeProws(rows.p);
    rows.p = nullptr;
  }

  HRESULT WriteAttachments(IMessage* message, uint32_t storage, msg::Counts& counts, int depth) {
    Held<IMAPITable> table;
    Block<SRowSet> rows;
    // A one-column list asking only for `PR_ATTACH_NUM`.
    SizedColumns columns{1, {PR_ATTACH_NUM}};
    if (FAILED(message->GetAttachmentTable(0, table.out())) ||
        FAILED(HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray*>(&columns), nullptr, nullptr, 0, &rows.p))) {
      problem_ = "the store could not give the message's attachments";
      return MAPI_E_CALL_FAILED;
    }
    ULONG written = 0;
    HRESULT hr = S_OK;
    for (ULONG r = 0; r < rows.p->cRows && SUCCEEDED(hr); ++r) {
      const SRow& row = rows.p->aRow[r];
      // Rows without an attachment number are skipped and take no index, so storage numbers stay
      // contiguous from 0.
      if (!row.cValues || row.lpProps[0].ulPropTag != PR_ATTACH_NUM) continue;
      // The loop stops at the first failing attachment, and that result is returned after the rows
      // are freed.
      hr = WriteAttachment(message, row.lpProps[0].Value.ul, storage, written++, depth);
    }
    FreeRows(rows);
    counts.attachmentCount = counts.nextAttachmentId = written;
    return hr;
  }

  // Writes one attachment's storage. If the attachment opens as a message, that message is written
  // into a sub-storage named after `kEmbeddedTag`'s value stream, the name the reader looks up.
  HRESULT WriteAttachment(IMessage* message, ULONG num, uint32_t storage, ULONG index, int depth) {
    Held<IAttach> attach;
    if (HRESULT hr = message->OpenAttach(num, nullptr, 0, attach.out()); FAILED(hr)) {
      problem_ = "the store could not open an attachment of the message";
      return hr;
    }
    std::vector<msg::Entry> entries;
    msg::StreamMap streams;
    if (HRESULT hr = WriteProps(attach.get(), entries, streams); FAILED(hr)) return hr;
    char name[40];
    std::snprintf(name, sizeof name, "%s%08X", msg::kAttachmentPrefix, static_cast<unsigned>(index));
    uint32_t sub = 0;
    file_.AddStorage(storage, name, sub);
    Held<IUnknown> object;
    // Flags 0 open the property read-only. Failure or a null object means the attachment holds no
    // message.
    if (SUCCEEDED(attach->OpenProperty(kEmbeddedTag, &IID_IMessage, 0, 0, object.out())) && object.get()) {
      uint32_t inner = 0;
      file_.AddStorage(sub, msg::ValueStreamName(kEmbeddedTag), inner);
      // The entry records the embedded object with a fixed 8-byte value field; the content itself
      // lives in the storage added above.
      msg::Entry e{kEmbeddedTag, msg::kPropReadable | msg::kPropWritable, std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8)};
      entries.push_back(e);
      if (HRESULT hr = WriteMessage(static_cast<IMessage*>(object.get()), inner, msg::ObjectKind::kEmbeddedMessage,
                                    depth + 1);
          FAILED(hr))
        return hr;
    }
    file_.AddStream(sub, msg::kPropertiesStream, msg::BuildPropertyStream(msg::ObjectKind::kSubObject, {}, entries));
    AddStreams(sub, streams);
    return S_OK;
  }

  // The layout of a one-tag `SPropTagArray`, cast when passed as the column list.
  struct SizedColumns {
    ULONG count;
    ULONG tags[1];
  };

  // Ids left out of the top message only.
  std::vector<ULONG> leaveOut_;
  CompoundFileWriter file_;
  // Collects names as they are met and assigns each its file id.
  msg::NameIdWriter names_;
  // The top message, used by `NameOf` for every named id.
  IMAPIProp* namer_ = nullptr;
  // First specific failure text, given to the caller in place of the generic one.
  std::string problem_;
};

}  // namespace

// Same as the full form with nothing left out.
HRESULT SaveMessageToMsgBytes(IMessage* message, std::string& bytes, std::string& problem) {
  return SaveMessageToMsgBytes(message, bytes, problem, {});
}

HRESULT SaveMessageToMsgBytes(IMessage* message, std::string& bytes, std::string& problem,
                              const std::vector<ULONG>& leaveOut) {
  // A null message is refused before anything is built.
  if (!message) return MAPI_E_INVALID_PARAMETER;
  MsgWriter writer(leaveOut);
  return writer.Build(message, bytes, problem);
}

HRESULT LoadMsgBytesIntoMessage(std::string_view bytes, IMessage* message, std::string& problem) {
  return LoadMsgBytesIntoMessage(bytes, message, problem, nullptr);
}

HRESULT LoadMsgBytesIntoMessage(std::string_view bytes, IMessage* message, std::string& problem,
                                const std::function<void()>& spent) {
  if (!message) return MAPI_E_INVALID_PARAMETER;
  // A file that does not parse as a compound file is corrupt; `Open` writes the problem text.
  std::unique_ptr<CompoundFileReader> file = CompoundFileReader::Open(bytes, problem);
  if (!file) return MAPI_E_CORRUPT_DATA;
  // Only the presence of the root properties stream is checked here; its contents are checked
  // during the load.
  if (file->Find(CompoundFileReader::kRoot, msg::kPropertiesStream) == cfb::kNoStream) {
    problem = "not an Outlook message (no property stream)";
    return MAPI_E_CORRUPT_DATA;
  }
  MsgReader reader(*file, spent);
  return reader.Load(message, problem);
}

HRESULT SaveMessageToMsgFile(IMessage* message, const std::filesystem::path& file, std::string& problem) {
  std::string bytes;
  if (HRESULT hr = SaveMessageToMsgBytes(message, bytes, problem); FAILED(hr)) return hr;
  // The bytes are complete before any write, so a failed build never touches the file.
  if (std::error_code error = sys::WriteFileAtomically(file.string(), bytes, 0644)) {
    problem = "cannot write " + file.string() + ": " + error.message();
    return MAPI_E_DISK_ERROR;
  }
  return S_OK;
}

HRESULT LoadMsgFileIntoMessage(const std::filesystem::path& file, IMessage* message, std::string& problem) {
  std::string bytes;
  // The whole file is read into memory before parsing.
  if (std::error_code error = sys::ReadWholeFile(file.string(), bytes)) {
    problem = "cannot read " + file.string() + ": " + error.message();
    return MAPI_E_DISK_ERROR;
  }
  HRESULT hr = LoadMsgBytesIntoMessage(bytes, message, problem);
  // The path is prepended to load problems. Read errors already name it.
  if (FAILED(hr)) problem = file.string() + ": " + problem;
  return hr;
}

// Same as the full form, with the problem text discarded.
HRESULT SaveMessageToMsgFile(IMessage* message, const std::filesystem::path& file) {
  std::string problem;
  return SaveMessageToMsgFile(message, file, problem);
}

// Same as the full form, with the problem text discarded.
HRESULT LoadMsgFileIntoMessage(const std::filesystem::path& file, IMessage* message) {
  std::string problem;
  return LoadMsgFileIntoMessage(file, message, problem);
}

}  // namespace mapi
