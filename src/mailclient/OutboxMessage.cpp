// Files are read whole before anything is created, so a missing attachment
// stops the command before the Outbox sees a half-made message.
#include "mailclient/OutboxMessage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "mailclient/Cp1252.h"
#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiSpi.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/SizedTagArray.h"
#include "platform/mapi/SpoolerFolders.h"
#include "platform/print/RtfReader.h"
#include "platform/sys/AtomicFile.h"

namespace mailclient {
namespace {

using namespace mapi;

// An attachment read ahead of time: the name it gets in the message (the path's last component)
// and the file's whole content.
struct FileData {
  std::string name;
  std::string bytes;
};

// Takes the extension from the last '.' and lowercases it, so "Report.PDF" gives application/pdf
// and "a.tar.gz" is judged by ".gz". A name without a dot, or with an unlisted extension, gives
// application/octet-stream.
std::string MimeTypeOf(const std::string& name) {
  std::string ext = name.substr(name.rfind('.') == std::string::npos ? name.size() : name.rfind('.'));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> kTypes[] = {
      {".pdf", "application/pdf"}, {".txt", "text/plain"}, {".rtf", "application/rtf"},
      {".html", "text/html"},      {".htm", "text/html"},  {".tif", "image/tiff"},
      {".tiff", "image/tiff"},     {".png", "image/png"},  {".jpg", "image/jpeg"}};
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

// Points at the string's buffer rather than copying it, so the string must outlive every use of
// the value. Binary below does the same.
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

SPropValue Binary(ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin = SBinary{static_cast<ULONG>(bytes.size()), reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()))};
  return v;
}

// The name is converted to Windows-1252 before the extension is cut from it. The extension keeps
// its dot and is empty when the name has none. Once CreateAttach succeeds, the attachment is
// released on every path, and the result of the first failing step is returned.
HRESULT AddAttachment(IMessage* message, const FileData& file) {
  IAttach* attach = nullptr;
  ULONG num = 0;
  if (HRESULT hr = message->CreateAttach(nullptr, 0, &num, &attach); FAILED(hr)) return hr;
  const std::string name = Utf8ToCp1252(file.name);
  const std::string ext = name.rfind('.') == std::string::npos ? std::string() : name.substr(name.rfind('.'));
  const std::string mime = MimeTypeOf(name);
  SPropValue props[] = {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Text(PR_ATTACH_LONG_FILENAME, name),
                        Text(PR_ATTACH_FILENAME, name),          Text(PR_DISPLAY_NAME, name),
                        Text(PR_ATTACH_EXTENSION, ext),          Text(PR_ATTACH_MIME_TAG, mime),
                        Long(PR_RENDERING_POSITION, -1),         Binary(PR_ATTACH_DATA_BIN, file.bytes)};
  HRESULT hr = attach->SetProps(sizeof props / sizeof props[0], props, nullptr);
  if (SUCCEEDED(hr)) hr = attach->SaveChanges(0);
  attach->Release();
  return hr;
}

HRESULT AddRecipients(IMessage* message, const std::vector<RecipientSpec>& recipients) {
  std::vector<std::vector<SPropValue>> rows;
  std::vector<std::string> texts;
  // Reserving three strings per recipient keeps push_back from reallocating. A reallocation would
  // leave the references below, and the pointers stored in rows, dangling.
  texts.reserve(recipients.size() * 3);
  for (const RecipientSpec& r : recipients) {
    // A recipient without a display name shows its address.
    texts.push_back(Utf8ToCp1252(r.displayName.empty() ? r.address : r.displayName));
    const std::string& display = texts.back();
    texts.push_back(r.addressType);
    const std::string& type = texts.back();
    texts.push_back(Utf8ToCp1252(r.address));
    const std::string& address = texts.back();
    // Every recipient is added as a To recipient.
    rows.push_back({Text(PR_DISPLAY_NAME, display), Text(PR_ADDRTYPE, type), Text(PR_EMAIL_ADDRESS, address),
                    Long(PR_RECIPIENT_TYPE, MAPI_TO)});
  }
  // The ADRLIST is laid over a buffer sized by CbNewSRowSet for the row count. Its rows borrow the
  // property arrays held in rows, which stay alive until ModifyRecipients returns.
  std::vector<char> block(CbNewSRowSet(static_cast<ULONG>(rows.size())));
  auto* list = reinterpret_cast<ADRLIST*>(block.data());
  list->cRows = static_cast<ULONG>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) list->aRow[i] = SRow{0, static_cast<ULONG>(rows[i].size()), rows[i].data()};
  return message->ModifyRecipients(MODRECIP_ADD, list);
}

// "/tmp/a.pdf" gives "a.pdf"; a path without '/' is returned whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ParseRecipient(const std::string& text, RecipientSpec& out, std::string& problem) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) {
    problem = "recipient \"" + text + "\" is not TYPE:ADDRESS (for example FAX:0401234 or SMTP:anna@example.org)";
    return false;
  }
  out.addressType = text.substr(0, colon);
  out.address = text.substr(colon + 1);
  return true;
}

HRESULT SubmitToOutbox(IMsgStore* store, const ComposedMessage& composed, std::string& problem) {
  // This check and the reading of every file come before the Outbox is opened, so a failure in
  // either creates nothing.
  if (composed.recipients.empty()) {
    problem = "the message has no recipient";
    return MAPI_E_NO_RECIPIENTS;
  }
  std::vector<FileData> files;
  for (const std::string& path : composed.attachments) {
    FileData file{BaseName(path), {}};
    if (std::error_code failure = sys::ReadWholeFile(path, file.bytes)) {
      problem = "cannot read the attachment " + path + ": " + failure.message();
      return MAPI_E_NOT_FOUND;
    }
    files.push_back(std::move(file));
  }
  IMAPIFolder* outbox = nullptr;
  if (HRESULT hr = OpenOutbox(store, &outbox); FAILED(hr)) {
    problem = "the store has no Outbox";
    return hr;
  }
  IMessage* message = nullptr;
  HRESULT hr = outbox->CreateMessage(nullptr, 0, &message);
  // Only the message is kept; the folder is released as soon as it has created it.
  outbox->Release();
  if (FAILED(hr)) {
    problem = "cannot create a message in the Outbox";
    return hr;
  }
  const std::string subject = Utf8ToCp1252(composed.subject);
  // An RTF body is kept compressed, with its text as the plain body, as
  // mail clients keep both in step.
  const std::string plain = Utf8ToCp1252(composed.bodyIsRtf ? print::ReadRtf(composed.body).PlainText() : composed.body);
  // Stays empty for a plain body, and is then not set as a property.
  const std::string rtf = composed.bodyIsRtf ? CompressRtf(composed.body) : std::string();
  std::vector<SPropValue> props = {Text(PR_MESSAGE_CLASS, "IPM.Note"), Text(PR_SUBJECT, subject),
                                   Text(PR_BODY, plain), Long(PR_MESSAGE_FLAGS, MSGFLAG_UNSENT)};
  if (composed.bodyIsRtf) props.push_back(Binary(PR_RTF_COMPRESSED, rtf));
  hr = message->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr);
  if (SUCCEEDED(hr)) hr = AddRecipients(message, composed.recipients);
  // Attachments are added in the given order. The first failure ends the loop and skips the
  // submit.
  for (size_t i = 0; i < files.size() && SUCCEEDED(hr); ++i) hr = AddAttachment(message, files[i]);
  // Saved and submitted in one step: a message that cannot be submitted is
  // never left behind half-made.
  if (SUCCEEDED(hr)) hr = message->SubmitMessage(0);
  message->Release();
  // Any failure after the message was created gets this one text, whichever step failed.
  if (FAILED(hr)) problem = "the message cannot be written to the Outbox";
  return hr;
}

// Reads the entry ID, flags and subject of every Outbox row, then reopens for modification and
// submits each message not yet marked MSGFLAG_SUBMIT. A failure to open the Outbox or read its
// table returns that result and leaves problems unchanged. A failure on a single message is added
// to problems, the loop goes on, and the result is S_OK.
HRESULT SubmitWaitingInOutbox(IMsgStore* store, std::vector<std::string>& problems) {
  IMAPIFolder* outbox = nullptr;
  if (HRESULT hr = OpenOutbox(store, &outbox); FAILED(hr)) return hr;
  IMAPITable* table = nullptr;
  HRESULT hr = outbox->GetContentsTable(0, &table);
  outbox->Release();
  SRowSet* rows = nullptr;
  SizedTagArray<3> columns{PR_ENTRYID, PR_MESSAGE_FLAGS, PR_SUBJECT};
  if (SUCCEEDED(hr)) hr = HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
  // Released whether or not the query succeeded; it is null when GetContentsTable failed.
  if (table) table->Release();
  if (FAILED(hr)) return hr;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    const SPropValue* v = rows->aRow[r].lpProps;
    // Each row's values come in the order of columns, and a value whose tag differs from the
    // requested one holds no usable data. Rows without an entry ID are skipped, and a row without
    // a flags value counts as unsubmitted.
    if (v[0].ulPropTag != PR_ENTRYID) continue;
    if (v[1].ulPropTag == PR_MESSAGE_FLAGS && (v[1].Value.ul & MSGFLAG_SUBMIT)) continue;
    // Used only to name the message in problems; empty when the row has no subject.
    const std::string subject = v[2].ulPropTag == PR_SUBJECT ? v[2].Value.lpszA : "";
    ULONG type = 0;
    IUnknown* object = nullptr;
    HRESULT opened = store->OpenEntry(v[0].Value.bin.cb, v[0].Value.bin.lpb, nullptr, MAPI_MODIFY, &type, &object);
    if (FAILED(opened)) {
      problems.push_back("\"" + subject + "\" in the Outbox cannot be opened");
      continue;
    }
    auto* message = static_cast<IMessage*>(object);
    if (FAILED(message->SubmitMessage(0))) problems.push_back("\"" + subject + "\" in the Outbox cannot be submitted");
    message->Release();
  }
  FreeProws(rows);
  return S_OK;
}

}  // namespace mailclient
