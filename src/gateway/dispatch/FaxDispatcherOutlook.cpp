// Mails from MAPI clients: a TNEF part (winmail.dat) or the client's own
// message attached as "message.msg" is opened into a message of the mail
// store, and its body and attachments replace what the mail collected so
// far. The store message is never saved: it lives only while it is printed.
#include <cstdio>
#include <filesystem>

#include "gateway/dispatch/ExtensionList.h"
#include "gateway/dispatch/FaxDispatcher.h"
#include "gateway/dispatch/FaxDispatcherWork.h"
#include "gateway/dispatch/HtmlToText.h"
#include "gateway/dispatch/SafeFileName.h"
#include "gateway/import/CFaxResponses.h"
#include "gateway/shell/GatewaySettings.h"
#include "mail/CMimePart.h"
#include "mapi/TnefPart.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MsgFile.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropTags.h"
#include "platform/print/CodePage.h"
#include "platform/print/RichDocument.h"
#include "platform/sys/AtomicFile.h"
#include "trace/TraceLine.h"

namespace fs = std::filesystem;

namespace dispatch {
namespace {

// A string property tag built from a raw id; PrintOutlookMessage reads it only when the HTML
// property gives no bytes.
constexpr mapi::ULONG PR_BODY_HTML = mapi::PROP_TAG(mapi::PT_STRING8, 0x1013);

// Lower-case hexadecimal without leading zeros: 26 gives "1a". The working file names below are
// built from these pieces.
std::string Hex(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%x", value);
  return buffer;
}

// Strips spaces, tabs and line breaks at both ends; all-blank text gives an empty string, which
// the body tests below read as nothing to print.
std::string Trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A binary or text property's bytes; empty when absent.
std::string Bytes(const CGenMapiPropPtr& object, mapi::ULONG tag) {
  mapi::SPropValue* value = nullptr;
  // A null object and a failed read both give an empty result, so callers cannot tell a missing
  // property from an empty one.
  if (!object || mapi::FAILED(mapi::HrGetOneProp(object.Get(), tag, &value))) return {};
  std::string bytes;
  // Only binary and 8-bit string values give bytes; any other type gives an empty result, and the
  // buffer is freed in every case.
  if (mapi::PROP_TYPE(value->ulPropTag) == mapi::PT_BINARY)
    bytes.assign(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
  else if (mapi::PROP_TYPE(value->ulPropTag) == mapi::PT_STRING8 && value->Value.lpszA)
    bytes = value->Value.lpszA;
  mapi::MAPIFreeBuffer(value);
  return bytes;
}

// The plain body as the text printing reads it: Windows-1252 as the mail
// store gives it, or UTF-8 when the text has characters Windows-1252 lacks
// (a message written in another code page), which would print as '?'.
std::string PlainBody(const CGenMapiPropPtr& object) {
  // An empty 8-bit body is returned at once, without asking for the wide form.
  std::string plain = Bytes(object, mapi::PR_BODY);
  mapi::SPropValue* wide = nullptr;
  if (plain.empty() || !object ||
      mapi::FAILED(mapi::HrGetOneProp(object.Get(), mapi::CHANGE_PROP_TYPE(mapi::PR_BODY, mapi::PT_UNICODE), &wide)))
    return plain;
  std::string utf8 = wide->Value.lpszW ? mapi::Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide->Value.lpszW)) : "";
  mapi::MAPIFreeBuffer(wide);
  // The 8-bit body wins only if it round-trips: "Grüße" decodes from Windows-1252 to the same text
  // as the wide property, so the 1252 bytes are kept; Cyrillic text, held as '?' in the 8-bit
  // form, differs, so UTF-8 is returned.
  return print::EncodeUtf8(print::DecodeCodePage(plain, 1252)) == utf8 ? plain : utf8;
}

}  // namespace

FaxDispatcher::~FaxDispatcher() {
  // The session is released before MAPI is uninitialised, because a release after MAPIUninitialize
  // would call into a library that has been shut down.
  session_.Reset(nullptr);
  if (mapiInitialized_) mapi::MAPIUninitialize();
}

bool FaxDispatcher::LogonOnDemand() {
  if (session_) return true;
  // Initialisation happens at most once per engine and is undone only by the destructor. After a
  // failed logon it stays initialised, so a later mail retries only the logon.
  if (!mapiInitialized_) {
    if (mapi::FAILED(mapi::MAPIInitialize(nullptr))) return false;
    mapiInitialized_ = true;
  }
  const std::string profile = environment_.settings ? environment_.settings->profile.Get() : std::string();
  mapi::IMAPISession* session = nullptr;
  // First the profile named in the settings is tried, or an empty name when there are no settings;
  // if that fails, the default profile is tried. False only when both fail.
  if (mapi::FAILED(mapi::MAPILogonEx(0, profile.c_str(), "", mapi::MAPI_NEW_SESSION | mapi::MAPI_EXPLICIT_PROFILE,
                                     &session)) &&
      mapi::FAILED(mapi::MAPILogonEx(0, "", "", mapi::MAPI_USE_DEFAULT, &session)))
    return false;
  // The session stays with the engine for later mails.
  session_.Reset(session);
  return true;
}

CGenMapiPropPtr FaxDispatcher::NewStoreMessage() {
  IMsgStorePtr store = session_.OpenDefaultStore();
  // Throws so that the callers' catch blocks report the mail part to the sender as unreadable.
  if (!store) throw CMAPIException(nullptr, mapi::MAPI_E_NOT_FOUND, "no default message store");
  return store.GetIPMRoot().CreateMessage();
}

// When there is no session, or the store message cannot be made, everything collected before stays
// in the print list and only this part is reported. Only a successful decode reaches
// PrintOutlookMessage, which replaces what was collected.
void FaxDispatcher::CollectTnef(MailWork& work, CMimePart& part) {
  std::string name = part.name.empty() ? "winmail.dat" : part.name;
  if (!LogonOnDemand()) {
    Activity("TNEF part skipped: no MAPI Session available");
    work.report.push_back({name, false, "Outlook's rich text (TNEF) cannot be read by the gateway"});
    return;
  }
  try {
    CGenMapiPropPtr message = NewStoreMessage();
    auto* raw = static_cast<mapi::IMessage*>(message.Get());
    std::string damage = DecodeTnefPart(part, raw, work.directory);
    PrintOutlookMessage(work, raw);
    // Damage does not stop printing: whatever was decoded has already been collected, and the lost
    // part is only reported.
    if (!damage.empty()) {
      Activity("TNEF part damaged: " + damage);
      work.report.push_back({name, false, "part of Outlook's rich text (TNEF) was damaged and is left out"});
    }
  } catch (const CMAPIException& e) {
    Activity("Can not read TNEF part: " + (e.Context().empty() ? e.Describe() : e.Context()));
    work.report.push_back({name, false, "Outlook's rich text (TNEF) could not be read"});
  }
}

void FaxDispatcher::CollectOutlookMessage(MailWork& work, CMimePart& part) {
  if (!LogonOnDemand()) {
    Activity("Can not delete message because");
    Activity("no MAPI Session available");
    Activity("Message discarded");
    work.report.push_back({part.name, false, "an attached Outlook message cannot be read by the gateway"});
    return;
  }
  try {
    CGenMapiPropPtr message = NewStoreMessage();
    auto* raw = static_cast<mapi::IMessage*>(message.Get());
    std::string problem;
    mapi::HRESULT hr = mapi::LoadMsgBytesIntoMessage(part.body.View(), raw, problem);
    // A failed load is turned into the same exception type as a store failure, so one catch block
    // reports both.
    if (mapi::FAILED(hr)) throw CMAPIException(nullptr, hr, problem);
    PrintOutlookMessage(work, raw);
  } catch (const CMAPIException& e) {
    // Not silent as it once was: the sender hears the message was not faxed.
    Activity("Can not read " + part.name + ": " + (e.Context().empty() ? e.Describe() : e.Context()));
    work.report.push_back({part.name, false, "the attached Outlook message could not be read"});
  }
}

void FaxDispatcher::PrintOutlookMessage(MailWork& work, mapi::IMessage* message) {
  // The Outlook message replaces everything collected before it.
  for (const PrintItem& item : work.printList) {
    std::error_code ec;
    fs::remove(item.path, ec);
    ForgetQueueEntry(item.path);
  }
  work.printList.clear();
  mainTextFile_.clear();
  mainHtmlFile_.clear();

  // The wrapper takes over one reference, as the attachment below is handed over without AddRef.
  // This extra reference keeps the caller's message alive after the wrapper goes.
  message->AddRef();
  CGenMapiPropPtr object(message);
  // One tick value names every file of this message: the body is "0_<t>" and attachments are
  // "<counter>_<t>" with the counter starting at 1. For t = 0x1a2b this gives 0_1a2b.rtf, then
  // 1_1a2b.pdf.
  const unsigned t = Ticks();
  std::string subject = object.GetStrPropSoft(mapi::PR_SUBJECT);
  if (subject.empty()) subject = object.GetStrPropSoft(mapi::PR_DISPLAY_NAME);
  Activity("Outlook Message " + subject);
  TraceLine("Printing Outlook Message %s", subject.c_str());

  // The body: RTF through the gateway's own RTF printing; a body Outlook
  // wrapped from HTML, an HTML body and a plain one as for mails.
  std::string rtf;
  try {
    // An unreadable RTF body is ignored, and the HTML or plain body is used instead.
    rtf = object.ReadRtfBody();
  } catch (const CMAPIException&) {
  }
  std::string html = Bytes(object, mapi::PR_HTML);
  if (html.empty()) html = Bytes(object, PR_BODY_HTML);
  std::string plain = PlainBody(object);
  std::string stem = work.directory + "/0_" + Hex(t);
  std::string bodyPath;
  std::string bodyText;
  // RTF is chosen unless it was wrapped from HTML and the HTML has visible text. If the RTF holds
  // "\fromhtml" and the HTML has text, the HTML is printed; if the HTML is empty, the RTF is
  // printed. Failing both, plain text is used; with no body at all, only attachments are printed.
  if (!Trim(rtf).empty() && !(rtf.find("\\fromhtml") != std::string::npos && !Trim(HtmlToText(html)).empty())) {
    bodyPath = stem + ".rtf";
    bodyText = rtf;
  } else if (!Trim(HtmlToText(html)).empty()) {
    bodyPath = stem + ".html";
    bodyText = html;
  } else if (!Trim(plain).empty()) {
    bodyPath = stem + ".txt";
    bodyText = plain;
  }
  if (!bodyPath.empty()) {
    // A failed write still queues the file; writeError is what makes the mail wait for a later
    // pass.
    if (std::error_code error = sys::WriteWorkingFile(bodyPath, bodyText)) {
      TraceLine("cannot write %s: %s", bodyPath.c_str(), error.message().c_str());
      if (work.writeError.empty()) work.writeError = error.message();
    }
    environment_.faxQueue->Add(work.sender, bodyPath);
    work.printList.push_back({bodyPath, "the text of the message"});
  }

  IMAPITablePtr table;
  mapi::IMAPITable* rawTable = nullptr;
  // Without an attachment table only the body is printed.
  if (mapi::FAILED(message->GetAttachmentTable(0, &rawTable))) return;
  table.Reset(rawTable);
  MapiRowSet rows = table.QueryAll({mapi::PR_ATTACH_NUM, mapi::PR_ATTACH_FILENAME, mapi::PR_ATTACH_LONG_FILENAME,
                                    mapi::PR_ATTACH_METHOD, mapi::PR_DISPLAY_NAME});
  // Advanced only after a successful read, so skipped attachments leave no gaps in the names.
  unsigned counter = 1;
  for (int r = 0; r < rows.RowCount(); ++r) {
    auto text = [&rows, r](int column) {
      const mapi::SPropValue* v = rows.Cell(r, column);
      return v && mapi::PROP_TYPE(v->ulPropTag) == mapi::PT_STRING8 && v->Value.lpszA ? std::string(v->Value.lpszA)
                                                                                     : std::string();
    };
    const mapi::SPropValue* number = rows.Cell(r, 0);
    const mapi::SPropValue* method = rows.Cell(r, 3);
    // Rows without a numeric attachment number are skipped without a report.
    if (!number || mapi::PROP_TYPE(number->ulPropTag) != mapi::PT_LONG) continue;
    // Long names are what the sender sees; the short one is the 8.3 stand-in.
    std::string name = text(2).empty() ? text(1) : text(2);
    if (name.empty()) name = text(4);
    bool embedded = method && mapi::PROP_TYPE(method->ulPropTag) == mapi::PT_LONG &&
                    method->Value.ul == mapi::ATTACH_EMBEDDED_MSG;
    if (embedded) {
      Activity("printing " + name);
      work.report.push_back({name.empty() ? "an attached message" : name, false,
                             "a message attached inside an Outlook message is not printed"});
      continue;
    }
    // Checked before the attachment is opened, so a forbidden file is never read.
    if (!IsFormatAllowed(name)) {
      Activity("forbidden " + name);
      work.report.push_back({name, false, "this type of file is not allowed for faxing"});
      continue;
    }
    Activity("printing " + name);
    auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::string path = work.directory + "/" + Hex(counter) + "_" + Hex(t) + "." +
                       (extension.empty() ? "" : SafeFileNamePiece(extension, 16));
    // Straight from the attachment's stream into the file: a large
    // attachment is never held in memory whole.
    mapi::HRESULT read = mapi::MAPI_E_NOT_FOUND;
    uint64_t size = 0;
    std::error_code error;
    try {
      mapi::IAttach* attach = nullptr;
      CHECK_RESULT(message->OpenAttach(number->Value.ul, nullptr, mapi::MAPI_BEST_ACCESS, &attach), message);
      CGenMapiPropPtr attachment(attach);
      error = sys::WriteWorkingFileFrom(path, [&](const sys::ChunkSink& sink) {
        read = mapi::HrReadPropStream(attachment.Get(), mapi::PR_ATTACH_DATA_BIN, [&](std::string_view chunk) {
          size += chunk.size();
          return sink(chunk);
        });
        return mapi::SUCCEEDED(read) && size > 0;
      });
    } catch (const CMAPIException& e) {
      TraceLine("attachment %s of the Outlook message unreadable: %s", name.c_str(), e.Describe().c_str());
    }
    // The read status starts as not-found, so an open that throws counts as unreadable. A cancel
    // is taken as the file write having stopped the stream; it is treated as a write error, so the
    // mail waits, not as an unreadable attachment.
    bool writeFailed = read == mapi::MAPI_E_USER_CANCEL;
    if (!writeFailed && (mapi::FAILED(read) || size == 0)) {
      work.report.push_back({name, false, "it could not be read from the Outlook message"});
      continue;
    }
    ++counter;
    if (error) {
      TraceLine("cannot write %s: %s", path.c_str(), error.message().c_str());
      if (work.writeError.empty()) work.writeError = error.message();
    }
    // Queued even when the write failed, like the body above; writeError then holds the mail back.
    environment_.faxQueue->Add(work.sender, path);
    work.printList.push_back({path, name});
  }
}

}  // namespace dispatch
