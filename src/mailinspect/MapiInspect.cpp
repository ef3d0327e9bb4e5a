// See MapiInspect.h.
#include "mailinspect/MapiInspect.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <openssl/evp.h>

#include "mailinspect/MailInspect.h"
#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MessageStore.h"
#include "platform/mapi/MsgFile.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/SizedTagArray.h"
#include "platform/mapi/TnefReader.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/MappedFile.h"

using namespace mapi;

namespace {

// Owns one interface pointer and releases it when it goes out of scope. Callers pass `&held.p` as
// the out-parameter of an Open or Get call. Copying is deleted, so only one owner can release the
// pointer.
template <class T>
struct Held {
  // Stays null until an out-parameter call writes it; the destructor releases only a non-null
  // pointer.
  T* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
};

// Copies exactly `cb` bytes starting at `lpb`, so embedded zero bytes are kept.
std::string Bytes(const SBinary& b) { return std::string(reinterpret_cast<const char*>(b.lpb), b.cb); }

// Binary values are shown as their byte count and hex SHA-256 rather than as the bytes themselves.
nlohmann::json BinaryJson(const std::string& bytes) { return {{"size", bytes.size()}, {"sha256", Sha256Hex(bytes)}}; }

// A null pointer gives an empty string; otherwise the UTF-16 text is converted to UTF-8.
std::string Wide(const WCHAR* text) { return text ? Utf16ToUtf8(std::u16string(text)) : std::string(); }

// Chooses the union member by property type. A type not listed here gives JSON null.
nlohmann::json ScalarJson(ULONG type, const PV& v) {
  switch (type) {
    case PT_I2: return v.i;
    case PT_LONG: return v.l;
    case PT_R4: return v.flt;
    case PT_DOUBLE:
    case PT_APPTIME: return v.dbl;
    case PT_CURRENCY:
    case PT_I8: return v.li;
    case PT_BOOLEAN: return v.b != 0;
    // Joins the two 32-bit halves of the FILETIME into one 64-bit count. For example, high 1 and
    // low 2 give 4294967298.
    case PT_SYSTIME: return static_cast<uint64_t>(v.ft.dwHighDateTime) << 32 | v.ft.dwLowDateTime;
    // 8-bit strings go through JsonText, so bytes that are not valid UTF-8 are read as ISO-8859-1.
    // A null pointer becomes an empty string.
    case PT_STRING8: return JsonText(v.lpszA ? v.lpszA : "");
    case PT_UNICODE: return Wide(v.lpszW);
    case PT_BINARY: return BinaryJson(Bytes(v.bin));
    case PT_CLSID: return v.lpguid ? GuidToText(*v.lpguid) : std::string();
    case PT_ERROR: return {{"error", v.err}};
  }
  return nullptr;
}

// A single value is rendered directly. For a multi-valued property, each element is copied into a
// zeroed PV and rendered with the base type, so ScalarJson serves both cases.
nlohmann::json ValueJson(const SPropValue& value) {
  ULONG type = PROP_TYPE(value.ulPropTag);
  if (!(type & MV_FLAG)) return ScalarJson(type, value.Value);
  nlohmann::json list = nlohmann::json::array();
  ULONG base = type & ~MV_FLAG;
  // The count is read through `MVl`; this relies on every MAPI multi-value member starting with
  // its `cValues`.
  for (ULONG i = 0; i < value.Value.MVl.cValues; ++i) {
    // Zeroed so that a base type not listed below reaches ScalarJson as a zero value.
    PV one{};
    switch (base) {
      case PT_I2: one.i = value.Value.MVi.lpi[i]; break;
      case PT_LONG: one.l = value.Value.MVl.lpl[i]; break;
      case PT_R4: one.flt = value.Value.MVflt.lpflt[i]; break;
      case PT_DOUBLE:
      case PT_APPTIME: one.dbl = value.Value.MVdbl.lpdbl[i]; break;
      case PT_CURRENCY:
      case PT_I8: one.li = value.Value.MVli.lpli[i]; break;
      case PT_SYSTIME: one.ft = value.Value.MVft.lpft[i]; break;
      case PT_STRING8: one.lpszA = value.Value.MVszA.lppszA[i]; break;
      case PT_UNICODE: one.lpszW = value.Value.MVszW.lppszW[i]; break;
      case PT_BINARY: one.bin = value.Value.MVbin.lpbin[i]; break;
      // CLSID elements are stored inline in the array, so the element's address is taken instead
      // of a stored pointer.
      case PT_CLSID: one.lpguid = &value.Value.MVguid.lpguid[i]; break;
    }
    list.push_back(ScalarJson(base, one));
  }
  return list;
}

// Asks the object which named property the tag stands for: the GUID set plus either a numeric id
// or a string name. The result stays JSON null unless the lookup gives exactly one name that has a
// set.
nlohmann::json NameJson(IMAPIProp* object, ULONG tag) {
  // A one-tag array on the stack, passed by pointer-to-pointer as GetNamesFromIDs expects.
  SPropTagArray one{1, {tag}};
  SPropTagArray* asked = &one;
  ULONG count = 0;
  MAPINAMEID** names = nullptr;
  nlohmann::json j;
  if (SUCCEEDED(object->GetNamesFromIDs(&asked, nullptr, 0, &count, &names)) && names && count == 1 && names[0] &&
      names[0]->lpguid) {
    j["set"] = GuidToText(*names[0]->lpguid);
    if (names[0]->ulKind == MNID_ID) j["id"] = names[0]->Kind.lID;
    else j["name"] = Wide(names[0]->Kind.lpwstrName);
  }
  // The returned names are freed on both paths, whether or not a usable name came back.
  MAPIFreeBuffer(names);
  return j;
}

// Eight upper-case hex digits after "0x"; for example, tag 0x0037001F gives "0x0037001F", which
// fits the 16-byte buffer with its terminator.
std::string TagText(ULONG tag) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", tag);
  return text;
}

// Lists each property as its tag and value. IDs from 0x8000 up are named properties, so for those
// `namer` is also asked for the name; for example, 0x8005001F has ID 0x8005 and gets a "named"
// entry.
nlohmann::json PropsJson(IMAPIProp* namer, const SPropValue* values, ULONG count) {
  nlohmann::json props = nlohmann::json::array();
  for (ULONG i = 0; i < count; ++i) {
    // Error-typed entries, which GetProps returns for properties it could not supply, are left
    // out.
    if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR) continue;
    nlohmann::json p{{"tag", TagText(values[i].ulPropTag)}, {"value", ValueJson(values[i])}};
    if (PROP_ID(values[i].ulPropTag) >= 0x8000) p["named"] = NameJson(namer, values[i].ulPropTag);
    props.push_back(p);
  }
  return props;
}

// Matches on the property ID alone, so an 8-bit or a Unicode version of the asked tag both match.
// The first entry that is not error-typed wins; null when there is none.
const SPropValue* Find(const SPropValue* values, ULONG count, ULONG tag) {
  for (ULONG i = 0; i < count; ++i)
    if (PROP_ID(values[i].ulPropTag) == PROP_ID(tag) && PROP_TYPE(values[i].ulPropTag) != PT_ERROR) return &values[i];
  return nullptr;
}

// Unicode text is converted to UTF-8; 8-bit and binary values go through JsonText; any other type,
// or null, gives "".
std::string TextOf(const SPropValue* v) {
  if (!v) return {};
  if (PROP_TYPE(v->ulPropTag) == PT_UNICODE) return Wide(v->Value.lpszW);
  if (PROP_TYPE(v->ulPropTag) == PT_STRING8) return JsonText(v->Value.lpszA ? v->Value.lpszA : "");
  if (PROP_TYPE(v->ulPropTag) == PT_BINARY) return JsonText(Bytes(v->Value.bin));
  return {};
}

// Declared ahead because messages and attachments recurse into each other for embedded messages.
nlohmann::json AttachmentJson(IMessage* message, ULONG num);

nlohmann::json MessageJson(IMessage* message) {
  nlohmann::json j;
  ULONG count = 0;
  SPropValue* values = nullptr;
  // A null tag list asks for every property. If even that fails, the whole message is reported as
  // a single error object.
  if (FAILED(message->GetProps(nullptr, 0, &count, &values))) return {{"error", "properties unreadable"}};
  j["messageClass"] = TextOf(Find(values, count, PR_MESSAGE_CLASS));
  j["subject"] = TextOf(Find(values, count, PR_SUBJECT));
  j["body"] = TextOf(Find(values, count, PR_BODY));
  if (const SPropValue* html = Find(values, count, PR_HTML)) j["html"] = TextOf(html);
  // Only the decompressed RTF's size and hash are shown. When decompression fails, the
  // decompressor's problem text is shown instead.
  if (const SPropValue* rtf = Find(values, count, PR_RTF_COMPRESSED); rtf && PROP_TYPE(rtf->ulPropTag) == PT_BINARY) {
    std::string text, problem;
    if (SUCCEEDED(DecompressRtf(Bytes(rtf->Value.bin), text, &problem))) j["rtf"] = BinaryJson(text);
    else j["rtf"] = {{"error", problem}};
  }
  // `values` is freed only after this call, since TextOf and PropsJson have then copied everything
  // they need into JSON.
  j["properties"] = PropsJson(message, values, count);
  MAPIFreeBuffer(values);

  nlohmann::json recipients = nlohmann::json::array();
  Held<IMAPITable> table;
  SRowSet* rows = nullptr;
  if (SUCCEEDED(message->GetRecipientTable(0, &table.p)) &&
      SUCCEEDED(HrQueryAllRows(table.p, nullptr, nullptr, nullptr, 0, &rows))) {
    for (ULONG r = 0; r < rows->cRows; ++r) {
      const SRow& row = rows->aRow[r];
      recipients.push_back({{"name", TextOf(Find(row.lpProps, row.cValues, PR_DISPLAY_NAME))},
                            {"address", TextOf(Find(row.lpProps, row.cValues, PR_EMAIL_ADDRESS))},
                            {"properties", PropsJson(message, row.lpProps, row.cValues)}});
    }
    // Freed only inside the success branch, the only place where `rows` was filled.
    FreeProws(rows);
  }
  j["recipients"] = recipients;

  nlohmann::json attachments = nlohmann::json::array();
  Held<IMAPITable> attachTable;
  // Only the attachment number is asked for, so `lpProps[0]` in each row is that number. Each
  // attachment is then opened by its number.
  SPropTagArray columns{1, {PR_ATTACH_NUM}};
  rows = nullptr;
  if (SUCCEEDED(message->GetAttachmentTable(0, &attachTable.p)) &&
      SUCCEEDED(HrQueryAllRows(attachTable.p, &columns, nullptr, nullptr, 0, &rows))) {
    for (ULONG r = 0; r < rows->cRows; ++r) attachments.push_back(AttachmentJson(message, rows->aRow[r].lpProps[0].Value.ul));
    FreeProws(rows);
  }
  j["attachments"] = attachments;
  return j;
}

// Size and SHA-256 of a value read through its stream, a piece at a time.
bool StreamDigest(IMAPIProp* object, ULONG tag, nlohmann::json& out) {
  // The digest context is freed by the unique_ptr on every return path.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || !EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr)) return false;
  uint64_t size = 0;
  // Each chunk is counted and hashed as the stream delivers it, so the value is never held in
  // memory whole. The callback reports whether the hash update succeeded.
  HRESULT hr = HrReadPropStream(object, tag, [&](std::string_view chunk) {
    size += chunk.size();
    return EVP_DigestUpdate(context.get(), chunk.data(), chunk.size()) == 1;
  });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // On a failed read or a failed finish, `out` is left untouched.
  if (FAILED(hr) || !EVP_DigestFinal_ex(context.get(), digest, &length)) return false;
  std::string hex;
  char byte[3];
  // Each digest byte becomes two lower-case hex digits, so SHA-256's 32 bytes give 64 characters.
  // The 3-byte buffer holds two digits plus the terminator.
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  out = {{"size", size}, {"sha256", hex}};
  return true;
}

// Opens the attachment by its number and reads every property except the data. The data is hashed
// through its stream and spliced back into the property list at the position it had, and an
// embedded message is rendered as a nested message.
nlohmann::json AttachmentJson(IMessage* message, ULONG num) {
  Held<IAttach> attach;
  if (FAILED(message->OpenAttach(num, nullptr, 0, &attach.p))) return {{"error", "attachment unreadable"}};
  // Every property but the data, which is hashed through its stream
  // rather than read into memory whole.
  SPropTagArray* list = nullptr;
  if (FAILED(attach.p->GetPropList(0, &list))) return {{"error", "properties unreadable"}};
  // `kept` counts the entries compacted so far, so `dataAt` is the data tag's index in the
  // shortened list. For example, [A, DATA, B] becomes [A, B] with `dataAt` 1 and a count of 2.
  size_t dataAt = list->cValues;
  ULONG dataTag = 0;
  for (ULONG i = 0, kept = 0; i < list->cValues; ++i) {
    if (list->aulPropTag[i] == PR_ATTACH_DATA_BIN) {
      dataAt = kept;
      dataTag = list->aulPropTag[i];
      continue;
    }
    list->aulPropTag[kept++] = list->aulPropTag[i];
  }
  // The count shrinks only when the data tag was found and removed.
  if (dataTag) --list->cValues;
  ULONG count = 0;
  SPropValue* values = nullptr;
  HRESULT got = attach.p->GetProps(list, 0, &count, &values);
  // The tag list is not needed on either path, so it is freed before the result is checked.
  MAPIFreeBuffer(list);
  if (FAILED(got)) return {{"error", "properties unreadable"}};
  nlohmann::json j;
  j["filename"] = TextOf(Find(values, count, PR_ATTACH_FILENAME));
  j["longFilename"] = TextOf(Find(values, count, PR_ATTACH_LONG_FILENAME));
  if (const SPropValue* method = Find(values, count, PR_ATTACH_METHOD)) j["method"] = method->Value.l;
  if (const SPropValue* position = Find(values, count, PR_RENDERING_POSITION)) j["renderingPosition"] = position->Value.l;
  nlohmann::json digest;
  // Size and hash appear only when the data tag was listed and its stream could be hashed.
  bool hasData = dataTag && StreamDigest(attach.p, PR_ATTACH_DATA_BIN, digest);
  if (hasData) {
    j["size"] = digest["size"];
    j["sha256"] = digest["sha256"];
  }
  nlohmann::json props = PropsJson(attach.p, values, count);
  // The data entry goes back where it stood, clamped to the list's size because PropsJson may have
  // dropped error-typed entries. For example, `dataAt` 3 with only 2 entries left inserts it at
  // the end.
  if (hasData)
    props.insert(props.begin() + static_cast<std::ptrdiff_t>(std::min(dataAt, props.size())),
                 nlohmann::json{{"tag", TagText(PR_ATTACH_DATA_BIN)}, {"value", digest}});
  j["properties"] = props;
  MAPIFreeBuffer(values);
  IUnknown* object = nullptr;
  // This succeeds only when the attachment holds a message, which is then rendered recursively.
  // Otherwise the "embedded" key is left out.
  if (SUCCEEDED(attach.p->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &object))) {
    Held<IMessage> inner;
    // The pointer came back as IUnknown but was asked for as IID_IMessage, so the cast matches the
    // interface requested.
    inner.p = static_cast<IMessage*>(object);
    j["embedded"] = MessageJson(inner.p);
  }
  return j;
}

// A directory removed with everything in it when the inspection is over.
// The throw-away store needs no durability, so it goes to the runtime
// directory (memory-backed) when there is one: its syncs then cost nothing.
class ScratchDirectory {
 public:
  // Uses the first of XDG_RUNTIME_DIR or TMPDIR that names an existing directory, and /tmp
  // otherwise. mkdtemp replaces the XXXXXX and creates the directory. If mkdtemp fails, `path_`
  // stays empty, and InspectMapiFile checks for that.
  ScratchDirectory() {
    std::string base = "/tmp";
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* value = std::getenv(name);
      std::error_code ec;
      if (value && *value && std::filesystem::is_directory(value, ec)) {
        base = value;
        break;
      }
    }
    std::string pattern = base + "/mailinspectXXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  // Passing an error_code keeps remove_all from throwing out of the destructor; any failure is
  // ignored.
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// The exported form of MessageJson, so other code can render a message it already has open.
nlohmann::json InspectMapiMessage(IMessage* message) { return MessageJson(message); }

namespace {

// A name from the message made fit for a file in the extraction directory:
// no directories, no control characters, no hidden or empty names.
std::string ExtractName(std::string name, ULONG num) {
  // Slashes, backslashes, control characters and DEL each become '_', so the name cannot point
  // into another directory.
  for (char& c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  // For example, number 7 turns an empty name into "attachment-7" and ".profile" into
  // "attachment-7.profile".
  if (name.empty() || name[0] == '.') name = "attachment-" + std::to_string(num) + (name.empty() ? "" : name);
  // Keeps the last 200 bytes, so the extension survives.
  if (name.size() > 200) name = name.substr(name.size() - 200);
  return name;
}

// Writes each attachment's data into `directory` (never over a file that
// is there already) and lists what was written. Embedded messages are left
// out, as the gateway leaves them out of what it prints.
int ExtractAttachments(IMessage* message, const std::string& directory, nlohmann::json& out) {
  Held<IMAPITable> table;
  // The attachment number is the first column, which is why `lpProps[0]` is read as the number.
  // The long filename is preferred and the short one is the fallback.
  SizedTagArray<4> columns{PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_ATTACH_METHOD};
  SRowSet* rows = nullptr;
  if (FAILED(message->GetAttachmentTable(0, &table.p)) || FAILED(HrQueryAllRows(table.p, columns.get(), nullptr, nullptr, 0, &rows))) {
    std::fprintf(stderr, "mailinspect: the attachment table cannot be read\n");
    return 1;
  }
  int status = 0;
  nlohmann::json list = nlohmann::json::array();
  for (ULONG r = 0; r < rows->cRows; ++r) {
    const SRow& row = rows->aRow[r];
    ULONG num = row.lpProps[0].Value.ul;
    const SPropValue* method = Find(row.lpProps, row.cValues, PR_ATTACH_METHOD);
    if (method && PROP_TYPE(method->ulPropTag) == PT_LONG && method->Value.ul == ATTACH_EMBEDDED_MSG) continue;
    std::string name = TextOf(Find(row.lpProps, row.cValues, PR_ATTACH_LONG_FILENAME));
    if (name.empty()) name = TextOf(Find(row.lpProps, row.cValues, PR_ATTACH_FILENAME));
    name = ExtractName(name, num);
    std::string file = directory + "/" + name;
    std::error_code exists;
    // A taken name gets a counter prefix. For example, if "report.pdf" exists, the next tries are
    // "1-report.pdf", then "2-report.pdf", and so on.
    for (int n = 1; std::filesystem::exists(file, exists); ++n) file = directory + "/" + std::to_string(n) + "-" + name;
    Held<IAttach> attach;
    uint64_t size = 0;
    // An attachment that cannot be opened keeps `read` at MAPI_E_NOT_FOUND, so it is skipped
    // silently like one without data.
    HRESULT read = MAPI_E_NOT_FOUND;
    std::error_code error = std::make_error_code(std::errc::io_error);
    if (SUCCEEDED(message->OpenAttach(num, nullptr, 0, &attach.p)))
      error = sys::WriteWorkingFileFrom(file, [&](const sys::ChunkSink& sink) {
        read = HrReadPropStream(attach.p, PR_ATTACH_DATA_BIN, [&](std::string_view chunk) {
          size += chunk.size();
          return sink(chunk);
        });
        return SUCCEEDED(read);
      });
    if (read == MAPI_E_NOT_FOUND) continue;  // an embedded message or a link: no data to write
    if (error) {
      std::fprintf(stderr, "mailinspect: %s: %s\n", file.c_str(), error.message().c_str());
      status = 1;
      continue;
    }
    // Records the cleaned name, the path actually written (which may carry a counter prefix), and
    // the byte count.
    list.push_back({{"name", name}, {"file", file}, {"size", size}});
  }
  FreeProws(rows);
  out["extracted"] = list;
  return status;
}

}  // namespace

// Maps or reads the input, then builds a scratch store with a message in its root folder and
// decodes the input into that message. It then closes the mapping and prints either the full JSON
// or the extraction list, and last saves a .msg file if asked.
int InspectMapiFile(const std::string& path, const std::string& saveAs, const std::string& extractTo) {
  std::error_code error;
  // Mapped, not read: the pages of attachments already stored are given
  // back as the reader goes, so memory does not grow with the file.
  std::unique_ptr<sys::MappedFile> input = sys::MappedFile::Open(path, error);
  std::string piped;  // a pipe or device cannot be mapped: read whole
  // Mapping that fails with invalid_argument is taken to mean unmappable input and the file is
  // read whole; the read's result replaces `error`. Any other mapping error, or a failed read, is
  // reported.
  if (!input && (error != std::errc::invalid_argument || (error = sys::ReadWholeFile(path, piped)))) {
    std::fprintf(stderr, "mailinspect: cannot read %s: %s\n", path.c_str(), error.message().c_str());
    return 1;
  }
  std::string_view bytes = input ? input->View() : std::string_view(piped);
  // Declared before the store and message, so those are released before the directory is removed.
  ScratchDirectory scratch;
  std::string problem;
  Held<IMsgStore> store;
  std::string storePath = scratch.Path() + "/scratch.store";
  if (scratch.Path().empty() || FAILED(CreateMessageStore(storePath, "mailinspect", problem)) ||
      FAILED(OpenMessageStore(storePath, MAPI_BEST_ACCESS, &store.p, problem))) {
    std::fprintf(stderr, "mailinspect: cannot make a scratch store: %s\n", problem.c_str());
    return 1;
  }
  Held<IMAPIFolder> root;
  Held<IMessage> message;
  ULONG type = 0;
  // OpenEntry with an empty entry ID opens the store's root folder.
  if (FAILED(store.p->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<IUnknown**>(&root.p))) ||
      FAILED(root.p->CreateMessage(nullptr, 0, &message.p))) {
    std::fprintf(stderr, "mailinspect: cannot make a scratch message\n");
    return 1;
  }
  // The first four bytes are compared with the TNEF signature (0x223E9F78 stored little-endian).
  // Anything else is loaded as a .msg file.
  bool tnef = bytes.size() >= 4 && static_cast<uint8_t>(bytes[0]) == 0x78 && static_cast<uint8_t>(bytes[1]) == 0x9F &&
              static_cast<uint8_t>(bytes[2]) == 0x3E && static_cast<uint8_t>(bytes[3]) == 0x22;
  // The decoder calls this to hand back mapped pages it has finished with. For piped input there
  // is no mapping and the call does nothing.
  auto spent = [&input] {
    if (input) input->DropResidentPages();
  };
  HRESULT hr = tnef ? DecodeTnef(bytes, message.p, problem, spent)
                    : LoadMsgBytesIntoMessage(bytes, message.p, problem, spent);
  if (FAILED(hr)) {
    std::fprintf(stderr, "mailinspect: %s: %s\n", path.c_str(), problem.c_str());
    return 1;
  }
  // The message now lives in the scratch store, so the input mapping is no longer needed.
  input.reset();
  int status = 0;
  nlohmann::json j;
  // The output is either the full rendering or the extraction list, never both.
  if (extractTo.empty()) j = MessageJson(message.p);
  else status = ExtractAttachments(message.p, extractTo, j);
  j["format"] = tnef ? "tnef" : "msg";
  // Partial completion is a success code but means some of the input was damaged. The problem text
  // goes to stderr and into the JSON under "damage".
  if (hr == MAPI_W_PARTIAL_COMPLETION) {
    std::fprintf(stderr, "mailinspect: %s: %s\n", path.c_str(), problem.c_str());
    j["damage"] = problem;
  }
  std::puts(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  // Saving happens after printing, so the JSON is printed even when the save fails; a failed save
  // makes the exit code 1.
  if (!saveAs.empty() && FAILED(SaveMessageToMsgFile(message.p, saveAs, problem))) {
    std::fprintf(stderr, "mailinspect: %s\n", problem.c_str());
    return 1;
  }
  return status;
}
