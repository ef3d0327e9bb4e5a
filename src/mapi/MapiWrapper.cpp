// The wrapper operations in the order of their header; the context texts
// are the operations' names as callers log them.
#include "mapi/MapiWrapper.h"

#include <cstring>
#include <vector>

#include "mapi/PropRender.h"
#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropTags.h"

using namespace mapi;

namespace {

// The body is read in blocks of this size, each appended until a read returns zero bytes or fails.
constexpr size_t kBodyChunk = 65536;
constexpr size_t kRtfChunk = 20000;
// Stack block for copying a file into an attachment: a 2500-byte file is written as 1024, 1024 and
// 452 bytes.
constexpr size_t kAttachBlock = 1024;
// Object identifier of the MIME attachment tag (1.2.840.113556.3.10.4).
constexpr uint8_t kMimeAttachTag[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x14, 0x03, 0x0A, 0x04};

// Any opened object as a property object, taking over `unknown`'s reference.
IMAPIProp* AsProp(IUnknown* unknown) {
  // Null in gives null out. The caller's reference is released even when the query fails, so a
  // non-property object yields null and is let go.
  if (!unknown) return nullptr;
  void* prop = nullptr;
  unknown->QueryInterface(IID_IMAPIProp, &prop);
  unknown->Release();
  return static_cast<IMAPIProp*>(prop);
}

// Unlike AsProp, leaves the caller's reference alone; the result carries a new reference, or is
// null for a null object or a failed query.
template <class I>
I* Query(IUnknown* object, const IID& iid) {
  void* out = nullptr;
  if (!object || FAILED(object->QueryInterface(iid, &out))) return nullptr;
  return static_cast<I*>(out);
}

// The value points into text's buffer, so text must outlive every call that reads the value.
SPropValue Text(ULONG tag, const std::string& text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(text.c_str());
  return v;
}

SPropValue Long(ULONG tag, LONG value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = value;
  return v;
}

}  // namespace

MapiBuffer<SPropValue> CGenMapiPropPtr::GetProp(ULONG tag) const {
  SPropValue* value = nullptr;
  CHECK_RESULT(HrGetOneProp(p_, tag, &value), p_);
  return MapiBuffer<SPropValue>(value);
}

// Any type is rendered through PropToText, so a PT_LONG of 42 returns "42" rather than failing.
std::string CGenMapiPropPtr::GetStrProp(ULONG tag) const {
  SPropValue* value = nullptr;
  CheckContext(HrGetOneProp(p_, tag, &value), p_, "GetStrProp");
  MapiBuffer<SPropValue> owned(value);
  return PropToText(value);
}

// Never raises: a null object, a missing property or any value not PT_STRING8 (PT_UNICODE
// included) gives an empty string.
std::string CGenMapiPropPtr::GetStrPropSoft(ULONG tag) const {
  if (!p_) return {};
  SPropValue* value = nullptr;
  if (FAILED(HrGetOneProp(p_, tag, &value))) return {};
  MapiBuffer<SPropValue> owned(value);
  if (PROP_TYPE(value->ulPropTag) != PT_STRING8) return {};
  return value->Value.lpszA ? value->Value.lpszA : "";
}

// PropToNumber gives 0 for non-numeric types, and the cast truncates doubles: 2.9 returns 2.
long CGenMapiPropPtr::GetLongProp(ULONG tag) const {
  auto value = GetProp(tag);
  return static_cast<long>(PropToNumber(value.get()));
}

void CGenMapiPropPtr::SetLongProp(ULONG tag, long value) {
  SPropValue v = Long(tag, static_cast<LONG>(value));
  CheckContext(HrSetOneProp(p_, &v), p_, "CGenMapiPropPtr::SetLongProp");
}

void CGenMapiPropPtr::SetStrProp(ULONG tag, const std::string& value) {
  // Written as a narrow string whatever type the tag carries; value only has to live through the
  // call.
  SPropValue v = Text(tag, value);
  CHECK_RESULT(HrSetOneProp(p_, &v), p_);
}

void CGenMapiPropPtr::SaveProps(ULONG flags) {
  // A null object goes through the check as MAPI_E_INVALID_OBJECT instead of being dereferenced.
  CheckContext(p_ ? p_->SaveChanges(flags) : MAPI_E_INVALID_OBJECT, p_, "SaveProps");
}

ULONG CGenMapiPropPtr::GetIDFromName(const GUID& set, const std::string& name, ULONG type, ULONG flags) {
  // The name goes to the store in UTF-16, and the set is copied to a local whose address the name
  // id carries.
  std::u16string wide = Utf8ToUtf16(name);
  GUID guid = set;
  MAPINAMEID id{};
  id.lpguid = &guid;
  id.ulKind = MNID_STRING;
  id.Kind.lpwstrName = wide.data();
  MAPINAMEID* ids[1] = {&id};
  SPropTagArray* tags = nullptr;
  HRESULT hr = p_ ? p_->GetIDsFromNames(1, ids, flags, &tags) : MAPI_E_INVALID_OBJECT;
  // Owned before the check so the array is freed even when the check throws.
  MapiBuffer<SPropTagArray> owned(tags);
  CheckContext(hr, p_, "CGenMapiPropPtr::GetIDFromName");
  // A name the store cannot map comes back with type PT_ERROR and is reported as not found.
  if (!tags || tags->cValues == 0 || PROP_TYPE(tags->aulPropTag[0]) == PT_ERROR)
    throw CMAPIException(p_, MAPI_E_NOT_FOUND, "CGenMapiPropPtr::GetIDFromName");
  // The store's id is kept and its type bits replaced by `type`, so GetNamedLong gets a PT_LONG
  // tag.
  return CHANGE_PROP_TYPE(tags->aulPropTag[0], type);
}

long CGenMapiPropPtr::GetNamedLong(const std::string& name) {
  // MAPI_CREATE lets the store assign an id to a new name; reading a property never set then fails
  // in GetProp's check.
  ULONG tag = GetIDFromName(PS_PUBLIC_STRINGS, name, PT_LONG, MAPI_CREATE);
  return GetLongProp(tag);
}

std::string CGenMapiPropPtr::GetSubjectOrName() const {
  if (!p_) return {};
  // The subject wins whenever it can be read, even when empty; the display name is tried only if
  // reading the subject fails.
  for (ULONG tag : {PR_SUBJECT, PR_DISPLAY_NAME}) {
    SPropValue* value = nullptr;
    if (SUCCEEDED(HrGetOneProp(p_, tag, &value))) {
      MapiBuffer<SPropValue> owned(value);
      return PropToText(value);
    }
  }
  return {};
}

EntryId CGenMapiPropPtr::GetEntryId() const {
  SPropValue* value = nullptr;
  if (!p_ || FAILED(HrGetOneProp(p_, PR_ENTRYID, &value))) return {};
  MapiBuffer<SPropValue> owned(value);
  return EntryId(value);
}

std::string CGenMapiPropPtr::ReadBody() {
  // text_[0] doubles as the cache, so an empty body never counts as cached and is read again on
  // each call.
  if (caching_ && !text_[0].empty()) return text_[0];
  std::string body;
  IUnknown* unknown = nullptr;
  // Stream first; if the property cannot be opened as a stream, the plain property is read, which
  // yields only PT_STRING8 text.
  if (p_ && SUCCEEDED(p_->OpenProperty(PR_BODY, &IID_IStream, STGM_READ, 0, &unknown)) && unknown) {
    auto* stream = static_cast<IStream*>(unknown);
    std::vector<char> chunk(kBodyChunk + 1);
    while (true) {
      ULONG read = 0;
      // A failed read ends the loop like the end of the stream; what was read so far is kept.
      if (FAILED(stream->Read(chunk.data(), kBodyChunk, &read)) || read == 0) break;
      body.append(chunk.data(), read);
    }
    stream->Release();
  } else {
    body = GetStrPropSoft(PR_BODY);
  }
  if (caching_) text_[0] = body;
  return body;
}

std::string CGenMapiPropPtr::ReadRtfBody() {
  IUnknown* unknown = nullptr;
  CHECK_RESULT(p_ ? p_->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, STGM_READ, 0, &unknown) : MAPI_E_INVALID_OBJECT, p_);
  // Both streams are held by MapiPtr, so a throw from the second check still releases them; rtf,
  // declared later, is released before compressed.
  MapiPtr<IStream> compressed(static_cast<IStream*>(unknown));
  IStream* raw = nullptr;
  CHECK_RESULT(WrapCompressedRTFStream(compressed.Get(), 0, &raw), p_);
  MapiPtr<IStream> rtf(raw);
  std::string text;
  std::vector<char> buffer(kRtfChunk);
  while (true) {
    ULONG read = 0;
    if (FAILED(rtf->Read(buffer.data(), static_cast<ULONG>(kRtfChunk), &read)) || read == 0) break;
    text.append(buffer.data(), read);
  }
  return text;
}

CGenMapiPropPtr CGenMapiPropPtr::CreateAttachment(const std::string& path, ULONG method, const MapiErrorLog& log) {
  // Query yields null when p_ is not a message, which the check below reports as
  // MAPI_E_INVALID_OBJECT.
  MapiPtr<IMessage> message(Query<IMessage>(p_, IID_IMessage));
  IAttach* attach = nullptr;
  ULONG num = 0;
  CHECK_RESULT(message ? message->CreateAttach(&IID_IAttachment, 0, &num, &attach) : MAPI_E_INVALID_OBJECT, p_);
  // result owns attach from here on, so an exception further down releases it; with an empty path
  // it is returned with no properties set.
  CGenMapiPropPtr result(attach);
  if (path.empty()) return result;

  std::string fileName = path, longName = path, location = path, displayName = path, extension;
  // Walks the path from its end: the last dot gives the extension, dot included, and the last
  // slash or backslash gives the file name and stops the walk, so a dot in a directory name is
  // never reached.
  for (size_t i = path.size(); i-- > 0;) {
    char c = path[i];
    if (c == '.' && extension.empty()) {
      extension = path.substr(i);
      std::string ext = path.substr(i + 1);
      for (char& e : ext) e = static_cast<char>(std::tolower(static_cast<unsigned char>(e)));
      // Only gif and jpg, in any case, get a MIME tag, set together with the hidden flag and the
      // attachment flags.
      const char* mime = ext == "gif" ? "image/gif" : ext == "jpg" ? "image/jpg" : nullptr;
      if (mime) {
        std::string mimeText = mime;
        SPropValue v[3] = {Text(PR_ATTACH_MIME_TAG, mimeText), {}, Long(PR_ATTACHMENT_FLAGS, 0)};
        v[1].ulPropTag = PR_ATTACHMENT_HIDDEN;
        v[1].Value.b = 0;
        // Failure of these three properties is only reported to the log, not thrown.
        ReportResult(attach->SetProps(3, v, nullptr), log);
      }
    }
    if (c == '/' || c == '\\') {
      std::string name = path.substr(i + 1);
      fileName = longName = displayName = name;
      size_t dot = name.find('.');
      std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
      // A stem of more than 8 characters with an extension is cut to 7: "holidaypics.gif" gives
      // "holiday.gif". The stem ends at the first dot, so "report.final.txt" keeps its name.
      location = stem.size() > 8 && dot != std::string::npos ? stem.substr(0, 7) + "." + name.substr(dot + 1) : name;
      break;
    }
  }
  // The strings point into the locals above, which stay alive through SetProps below.
  SPropValue props[9] = {Text(PR_ATTACH_FILENAME, fileName),
                         Text(PR_ATTACH_LONG_FILENAME, longName),
                         Text(PR_ATTACH_CONTENT_LOCATION, location),
                         Long(PR_ATTACH_METHOD, static_cast<LONG>(method)),
                         Long(PR_RENDERING_POSITION, 2000),
                         Text(PR_DISPLAY_NAME, displayName),
                         Text(PR_ATTACH_EXTENSION, extension),
                         {},
                         Long(PR_ATTACH_FLAGS, 1)};
  // The tag is a binary value, so it is set by hand rather than with Text or Long; it points at
  // the constant table.
  props[7].ulPropTag = PR_ATTACH_TAG;
  props[7].Value.bin.cb = sizeof kMimeAttachTag;
  props[7].Value.bin.lpb = const_cast<uint8_t*>(kMimeAttachTag);
  SPropProblemArray* problems = nullptr;
  HRESULT hr = attach->SetProps(9, props, &problems);
  MapiBuffer<SPropProblemArray> owned(problems);
  // A per-property problem after an overall success counts as failure, with the first problem's
  // code.
  if (SUCCEEDED(hr) && problems && problems->cProblem) hr = problems->aProblem[0].scode;
  if (FAILED(hr)) {
    ReportResult(hr, log);
    // Thrown with the attachment and an empty context; result releases the attachment while
    // unwinding.
    throw CMAPIException(attach, hr, "");
  }
  return result;
}

HRESULT CGenMapiPropPtr::AddFileAttachment(std::FILE* file, const std::string& path, CGenMapiPropPtr* attachment,
                                           const MapiErrorLog& log) {
  // No attachment is created for a null file; CreateAttachment's exceptions pass to the caller
  // uncaught.
  if (!file) return MAPI_E_INVALID_PARAMETER;
  CGenMapiPropPtr attach = CreateAttachment(path, ATTACH_BY_VALUE, log);
  IUnknown* unknown = nullptr;
  HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY, &unknown);
  if (FAILED(hr)) return ReportResult(hr, log);
  MapiPtr<IStream> stream(static_cast<IStream*>(unknown));
  char block[kAttachBlock];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
    ULONG written = 0;
    hr = stream->Write(block, static_cast<ULONG>(n), &written);
    // A failed write returns at once, leaving the attachment unsaved.
    if (FAILED(hr)) return ReportResult(hr, log);
  }
  // A read error must not pass for the end of the file.
  if (std::ferror(file)) return ReportResult(STG_E_READFAULT, log);
  // The data is committed before the stream is dropped and the attachment is saved or handed out.
  if (hr = stream->Commit(0); FAILED(hr)) return ReportResult(hr, log);
  stream.Reset(nullptr);
  // When the caller takes the attachment it is left unsaved here and S_OK is returned; otherwise
  // it is saved and kept open for read and write.
  if (attachment) {
    *attachment = attach;
    return S_OK;
  }
  return ReportResult(attach->SaveChanges(KEEP_OPEN_READWRITE), log);
}

IMAPITablePtr CGenMapiContPtr::ContentsTable() const {
  IMAPITable* table = nullptr;
  CheckContext(p_ ? Container()->GetContentsTable(0, &table) : MAPI_E_INVALID_OBJECT, p_,
               "CGenMapiContPtr::_rawContentsTable");
  return IMAPITablePtr(table);
}

IMAPITablePtr CGenMapiContPtr::HierarchyTable() const {
  IMAPITable* table = nullptr;
  CheckContext(p_ ? Container()->GetHierarchyTable(0, &table) : MAPI_E_INVALID_OBJECT, p_,
               "CGenMapiContPtr::_rawHierrarchyTable");
  return IMAPITablePtr(table);
}

CGenMapiPropPtr CGenMapiContPtr::OpenEntry(const EntryId& id) const {
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  CheckContext(p_ ? Container()->OpenEntry(id.Size(), id.Data(), nullptr, MAPI_BEST_ACCESS, &type, &unknown)
                  : MAPI_E_INVALID_OBJECT,
               p_, "CGenMapiContPtr::OpenEntryv");
  // The object type the store reports is dropped; AsProp turns the opened object into a property
  // object, null when it has none.
  return CGenMapiPropPtr(AsProp(unknown));
}

CGenMapiPropPtr CGenMapiContPtr::OpenEntryv(const SPropValue* value) const {
  // Only a binary value is taken as an entry id; anything else, or null, throws not found.
  if (!value || PROP_TYPE(value->ulPropTag) != PT_BINARY)
    throw CMAPIException(p_, MAPI_E_NOT_FOUND, "CGenMapiContPtr::OpenEntryv");
  return OpenEntry(EntryId(value));
}

CGenMapiPropPtr IMAPIFolderPtr::CreateMessage() {
  IMessage* message = nullptr;
  CheckContext(p_ ? Folder()->CreateMessage(nullptr, 0, &message) : MAPI_E_INVALID_OBJECT, p_,
               "IMAPIFolderPtr::CreateMessage");
  return CGenMapiPropPtr(message);
}

void IMAPIFolderPtr::DeleteMessage(const EntryId& id) {
  // A one-entry list pointing straight at id's bytes, so id must outlive the call.
  SBinary bin{id.Size(), reinterpret_cast<LPBYTE>(const_cast<void*>(id.Data()))};
  ENTRYLIST list{1, &bin};
  CHECK_RESULT(p_ ? Folder()->DeleteMessages(&list, 0, nullptr, 0) : MAPI_E_INVALID_OBJECT, p_);
}

IMAPIFolderPtr IMAPIFolderPtr::CreateFolder(const std::string& name, ULONG flags) {
  IMAPIFolder* folder = nullptr;
  CHECK_RESULT(p_ ? Folder()->CreateFolder(FOLDER_GENERIC, name.c_str(), nullptr, nullptr, flags, &folder)
                  : MAPI_E_INVALID_OBJECT,
               p_);
  return IMAPIFolderPtr(folder);
}

CGenMapiPropPtr IMsgStorePtr::OpenStoreEntry(const EntryId& id) const {
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  CHECK_RESULT(p_ ? Store()->OpenEntry(id.Size(), id.Data(), nullptr, MAPI_BEST_ACCESS, &type, &unknown)
                  : MAPI_E_INVALID_OBJECT,
               p_);
  return CGenMapiPropPtr(AsProp(unknown));
}

IMAPIFolderPtr IMsgStorePtr::GetIPMRoot() const {
  SPropValue* value = nullptr;
  HRESULT hr = p_ ? HrGetOneProp(p_, PR_IPM_SUBTREE_ENTRYID, &value) : MAPI_E_INVALID_OBJECT;
  MapiBuffer<SPropValue> owned(value);
  CheckContext(hr, p_, "IMsgStorePtr::_getIPMRoot");
  EntryId id(value);
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  CheckContext(Store()->OpenEntry(id.Size(), id.Data(), nullptr, MAPI_BEST_ACCESS, &type, &unknown), p_,
               "IMsgStorePtr::_getIPMRoot");
  IMAPIFolder* folder = Query<IMAPIFolder>(unknown, IID_IMAPIFolder);
  // Query added its own reference, so the one from OpenEntry is released whether or not the query
  // succeeded.
  unknown->Release();
  if (!folder) throw CMAPIException(p_, MAPI_E_NOT_FOUND, "IMsgStorePtr::_getIPMRoot");
  return IMAPIFolderPtr(folder);
}

MapiRowSet IMAPITablePtr::QueryAll(const std::vector<ULONG>& columns) const {
  // The tag array is laid out by hand as a count followed by the tags: columns {A, B, C} give {3,
  // A, B, C}.
  std::vector<ULONG> buffer(columns.size() + 1);
  buffer[0] = static_cast<ULONG>(columns.size());
  std::copy(columns.begin(), columns.end(), buffer.begin() + 1);
  SRowSet* rows = nullptr;
  CheckContext(p_ ? HrQueryAllRows(p_, reinterpret_cast<SPropTagArray*>(buffer.data()), nullptr, nullptr, 0, &rows)
                  : MAPI_E_INVALID_OBJECT,
               p_, "IMAPITablePtr::QueryRows");
  return MapiRowSet(rows);
}

IMAPITablePtr MapiSession::StoresTable() const {
  IMAPITable* table = nullptr;
  CHECK_RESULT(p_ ? p_->GetMsgStoresTable(0, &table) : MAPI_E_INVALID_OBJECT, p_);
  return IMAPITablePtr(table);
}

IMsgStorePtr MapiSession::OpenDefaultStore() const {
  try {
    // The Cell indices below rely on this column order: 0 is the entry id, 2 the resource flags.
    MapiRowSet rows = StoresTable().QueryAll({PR_ENTRYID, PR_DISPLAY_NAME, PR_RESOURCE_FLAGS});
    for (int row = 0; row < rows.RowCount(); ++row) {
      const SPropValue* flags = rows.Cell(row, 2);
      // Rows without a long flags value or without the default-store bit are skipped; the first
      // default store wins.
      if (!flags || PROP_TYPE(flags->ulPropTag) != PT_LONG || !(flags->Value.l & STATUS_DEFAULT_STORE)) continue;
      EntryId id(rows.Cell(row, 0));
      IMsgStore* store = nullptr;
      // A default store that will not open gives null at once; later rows are not tried.
      if (FAILED(p_->OpenMsgStore(0, id.Size(), id.Data(), nullptr, MAPI_BEST_ACCESS, &store))) return {};
      return IMsgStorePtr(store);
    }
  } catch (const CMAPIException&) {
  }
  // Errors from the stores table are swallowed, so those failures also end in a null store.
  return {};
}

CGenMapiPropPtr MapiSession::OpenEntry(const EntryId& id) const {
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  CHECK_RESULT(p_ ? p_->OpenEntry(id.Size(), id.Data(), nullptr, MAPI_BEST_ACCESS, &type, &unknown)
                  : MAPI_E_INVALID_OBJECT,
               p_);
  return CGenMapiPropPtr(AsProp(unknown));
}

IMAPIFolderPtr MapiSession::OpenOutbox() const {
  IMsgStorePtr store = OpenDefaultStore();
  if (!store) return {};
  SPropValue* value = nullptr;
  // A store without an outbox entry id throws through the check; an entry that is no folder gives
  // a null folder.
  CHECK_RESULT(HrGetOneProp(store.Get(), PR_IPM_OUTBOX_ENTRYID, &value), store.Get());
  MapiBuffer<SPropValue> owned(value);
  return AsFolder(store.OpenStoreEntry(EntryId(value)));
}

IMAPIFolderPtr MapiSession::OpenFolderById(const EntryId& id) const {
  IMsgStorePtr store = OpenDefaultStore();
  if (!store) return {};
  return AsFolder(store.OpenStoreEntry(id));
}

IMAPIFolderPtr AsFolder(const CGenMapiPropPtr& object) {
  return IMAPIFolderPtr(Query<IMAPIFolder>(object.Get(), IID_IMAPIFolder));
}
