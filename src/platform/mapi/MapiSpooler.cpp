// The order of one submission: the transports in logon order each get the
// message once when some recipient not yet taken has one of their address
// types; what no transport took, or a transport reported back, fails.
#include "platform/mapi/MapiSpooler.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MsgServiceAdmin.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/SizedTagArray.h"
#include "platform/mapi/ProviderLibrary.h"
#include "platform/mapi/ProviderSupport.h"
#include "platform/mapi/SpiPropTags.h"
#include "platform/mapi/SpoolerFolders.h"

namespace mapi {
namespace {

// Message class given to every non-delivery report this spooler writes into the Inbox.
constexpr const char* kReportClass = "REPORT.IPM.Note.NDR";

// Formats an HRESULT as eight upper-case hex digits after "0x", for example 1 becomes
// "0x00000001". The 16-byte buffer holds those ten characters and the terminator.
std::string Hex32(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// time() counts whole seconds from 1970. Adding the seconds between the two epochs and multiplying
// by ten million gives ticks. These are split into the low and high 32-bit halves, so the value
// only has one-second resolution.
FILETIME Now() {
  // 100-nanosecond units since 1601-01-01.
  uint64_t ticks = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ULL) * 10000000ULL;
  return FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// One recipient as read from the recipient table. rowId stays -1 when the row has no PR_ROWID, and
// responsible is set only when PR_RESPONSIBILITY is present and true.
struct RecipientRow {
  LONG rowId = -1;
  std::string displayName, addressType, address;
  bool responsible = false;
};

// Columns are requested in a fixed order, so v[0]..v[4] line up with the tags. Each tag is checked
// before its value is read because a column missing from a row comes back under another tag. `out`
// is cleared first, so on failure the caller sees no rows.
HRESULT ReadRecipients(IMessage* message, std::vector<RecipientRow>& out) {
  out.clear();
  IMAPITable* table = nullptr;
  if (HRESULT hr = message->GetRecipientTable(0, &table); FAILED(hr)) return hr;
  SRowSet* rows = nullptr;
  SizedTagArray<5> columns{PR_ROWID, PR_DISPLAY_NAME, PR_ADDRTYPE, PR_EMAIL_ADDRESS, PR_RESPONSIBILITY};
  HRESULT hr = HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
  table->Release();
  if (FAILED(hr)) return hr;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    const SPropValue* v = rows->aRow[r].lpProps;
    RecipientRow row;
    if (v[0].ulPropTag == PR_ROWID) row.rowId = v[0].Value.l;
    if (v[1].ulPropTag == PR_DISPLAY_NAME) row.displayName = v[1].Value.lpszA;
    if (v[2].ulPropTag == PR_ADDRTYPE) row.addressType = v[2].Value.lpszA;
    if (v[3].ulPropTag == PR_EMAIL_ADDRESS) row.address = v[3].Value.lpszA;
    row.responsible = v[4].ulPropTag == PR_RESPONSIBILITY && v[4].Value.b;
    out.push_back(std::move(row));
  }
  FreeProws(rows);
  return S_OK;
}

// Returns an empty string when the property cannot be read or comes back under another tag.
std::string TextProp(IMAPIProp* object, ULONG tag) {
  SPropValue* value = nullptr;
  std::string text;
  if (SUCCEEDED(HrGetOneProp(object, tag, &value)) && value->ulPropTag == tag) text = value->Value.lpszA;
  MAPIFreeBuffer(value);
  return text;
}

// Lists only the recipients not delivered, each as "name (type:address)" followed by its problem
// line, with CRLF line ends.
std::string ReportBody(const MessageOutcome& outcome) {
  std::string body = "Your message did not reach some or all of the intended recipients.\r\n\r\n";
  body += "      Subject:\t" + outcome.subject + "\r\n\r\n";
  body += "The following recipient(s) could not be reached:\r\n\r\n";
  for (const RecipientOutcome& r : outcome.recipients) {
    if (r.delivered) continue;
    body += "      " + r.displayName + " (" + r.addressType + ":" + r.address + ")\r\n";
    body += "            " + r.problem + "\r\n\r\n";
  }
  return body;
}

// Creates the report as a new message in the Inbox of the same store. The property values point
// into local strings and into `outcome`, so they must stay alive until SetProps and
// ModifyRecipients. A failed SetProps skips the recipient and save steps, and the report is
// released on every path once created.
HRESULT WriteReport(IMsgStore* store, const MessageOutcome& outcome) {
  IMAPIFolder* inbox = nullptr;
  if (HRESULT hr = OpenInbox(store, &inbox); FAILED(hr)) return hr;
  IMessage* report = nullptr;
  HRESULT hr = inbox->CreateMessage(nullptr, 0, &report);
  inbox->Release();
  if (FAILED(hr)) return hr;
  std::string subject = "Undeliverable: " + outcome.subject;
  std::string body = ReportBody(outcome);
  SPropValue props[6]{};
  props[0].ulPropTag = PR_MESSAGE_CLASS;
  props[0].Value.lpszA = const_cast<char*>(kReportClass);
  props[1].ulPropTag = PR_SUBJECT;
  props[1].Value.lpszA = subject.data();
  props[2].ulPropTag = PR_ORIGINAL_SUBJECT;
  props[2].Value.lpszA = const_cast<char*>(outcome.subject.c_str());
  props[3].ulPropTag = PR_BODY;
  props[3].Value.lpszA = body.data();
  props[4].ulPropTag = PR_MESSAGE_DELIVERY_TIME;
  props[4].Value.ft = Now();
  props[5].ulPropTag = PR_SENDER_NAME;
  props[5].Value.lpszA = const_cast<char*>("System Administrator");
  hr = report->SetProps(6, props, nullptr);
  // One five-property row per failed recipient. The ADRLIST rows point into these vectors, so
  // `cells` must outlive ModifyRecipients.
  std::vector<std::vector<SPropValue>> cells;
  for (const RecipientOutcome& r : outcome.recipients) {
    if (r.delivered) continue;
    std::vector<SPropValue> row(5);
    row[0].ulPropTag = PR_DISPLAY_NAME;
    row[0].Value.lpszA = const_cast<char*>(r.displayName.c_str());
    row[1].ulPropTag = PR_ADDRTYPE;
    row[1].Value.lpszA = const_cast<char*>(r.addressType.c_str());
    row[2].ulPropTag = PR_EMAIL_ADDRESS;
    row[2].Value.lpszA = const_cast<char*>(r.address.c_str());
    row[3].ulPropTag = PR_REPORT_TEXT;
    row[3].Value.lpszA = const_cast<char*>(r.problem.c_str());
    row[4].ulPropTag = PR_RECIPIENT_TYPE;
    row[4].Value.l = MAPI_TO;
    cells.push_back(std::move(row));
  }
  // The list is built inside a byte block sized for that many rows, and it is freed with the
  // vector when the function returns.
  std::vector<char> block(CbNewSRowSet(static_cast<ULONG>(cells.size())));
  auto* list = reinterpret_cast<ADRLIST*>(block.data());
  list->cRows = static_cast<ULONG>(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) list->aRow[i] = SRow{0, static_cast<ULONG>(cells[i].size()), cells[i].data()};
  if (SUCCEEDED(hr)) hr = report->ModifyRecipients(MODRECIP_ADD, list);
  if (SUCCEEDED(hr)) hr = report->SaveChanges(0);
  report->Release();
  return hr;
}

// Writes the new PR_MESSAGE_FLAGS and resets PR_SUBMIT_FLAGS to 0 in one SetProps call.
HRESULT SetMessageFlags(IMessage* message, LONG flags) {
  SPropValue props[2]{};
  props[0].ulPropTag = PR_MESSAGE_FLAGS;
  props[0].Value.l = flags;
  props[1].ulPropTag = PR_SUBMIT_FLAGS;
  props[1].Value.l = 0;
  return message->SetProps(2, props, nullptr);
}

}  // namespace

MapiSpooler::MapiSpooler(std::string profile) : profile_(std::move(profile)) {}

// Logoff on an empty transport list does nothing, so destruction after an explicit Logoff is
// harmless.
MapiSpooler::~MapiSpooler() { Logoff(); }

// `problems` is only appended to, never cleared. logonProblems_ is reset here and keeps this
// logon's failures for SendOne's messages. One transport failing does not stop the others; the
// result is MAPI_E_LOGON_FAILED only when none logged on.
HRESULT MapiSpooler::Logon(ULONG_PTR uiParam, ULONG flags, std::vector<std::string>& problems) {
  logonProblems_.clear();
  std::vector<TransportSection> sections;
  if (HRESULT hr = ListTransportProviders(profile_, sections); FAILED(hr)) {
    problems.push_back("cannot read the profile " + profile_);
    return hr;
  }
  if (sections.empty()) {
    problems.push_back("the profile " + profile_ + " has no transport service");
    return MAPI_E_NOT_FOUND;
  }
  for (const TransportSection& section : sections) {
    std::string problem;
    if (HRESULT hr = LogonOne(section, uiParam, flags, problem); FAILED(hr)) {
      problems.push_back(section.display + ": " + problem + " (" + Hex32(hr) + ")");
      logonProblems_.push_back(problems.back());
    }
  }
  return transports_.empty() ? MAPI_E_LOGON_FAILED : S_OK;
}

// Loads the provider library, looks up XPProviderInit, starts the provider, then logs on with a
// fresh ProviderSupport bound to this section. The transport is added to transports_ only on full
// success. Before that point, an early return drops the local Transport and its library reference.
HRESULT MapiSpooler::LogonOne(const TransportSection& section, ULONG_PTR uiParam, ULONG flags, std::string& problem) {
  Transport t;
  t.display = section.display;
  t.section = section.uid;
  t.library = LoadServiceLibrary(section.serviceName, section.dllName, problem);
  if (!t.library) return MAPI_E_NOT_FOUND;
  auto* init = reinterpret_cast<XPPROVIDERINIT*>(t.library->Symbol("XPProviderInit", problem));
  if (!init) return MAPI_E_NOT_FOUND;
  ULONG providerVersion = 0;
  HRESULT hr = init(nullptr, nullptr, &MAPIAllocateBuffer, &MAPIAllocateMore, &MAPIFreeBuffer, 0,
                    CURRENT_SPI_VERSION, &providerVersion, &t.provider);
  if (FAILED(hr)) {
    problem = "the provider did not start";
    return hr;
  }
  t.support = new ProviderSupport(profile_, section.uid);
  // A copy, so the provider may rewrite the flags without touching the caller's value.
  ULONG logonFlags = flags;
  MAPIERROR* error = nullptr;
  hr = t.provider->TransportLogon(t.support, uiParam, profile_.c_str(), &logonFlags, &error, &t.logon);
  // The provider's own words say what to mend (e.g. which setting is missing).
  const std::string detail = error && error->lpszError ? std::string(": ") + error->lpszError : "";
  MAPIFreeBuffer(error);
  // A warning result (MAPI_W_ERRORS_RETURNED) or a null logon object also counts as failure and is
  // returned as MAPI_E_UNCONFIGURED. The status row is withdrawn and the provider shut down, since
  // TransportLogon may already have added a row.
  if (FAILED(hr) || hr == MAPI_W_ERRORS_RETURNED || !t.logon) {
    problem = (hr == MAPI_E_UNCONFIGURED ? "the transport is not configured" : "the logon failed") + detail;
    t.support->WithdrawRow();
    t.support->Release();
    ULONG shutdownFlags = 0;
    t.provider->Shutdown(&shutdownFlags);
    t.provider->Release();
    return FAILED(hr) ? hr : MAPI_E_UNCONFIGURED;
  }
  ULONG typeFlags = 0, typeCount = 0, uidCount = 0;
  char** types = nullptr;
  MAPIUID** uids = nullptr;
  // If AddressTypes fails, addressTypes stays empty, and such a transport is never chosen by
  // SendOne.
  if (SUCCEEDED(t.logon->AddressTypes(&typeFlags, &typeCount, &types, &uidCount, &uids)))
    for (ULONG i = 0; i < typeCount; ++i)
      if (types && types[i]) t.addressTypes.emplace_back(types[i]);
  ULONG notify = NOTIFY_BEGIN_OUTBOUND;
  t.logon->TransportNotify(&notify, nullptr);
  transports_.push_back(std::move(t));
  return S_OK;
}

// Teardown order per transport: end outbound, log off, release the logon, shut down and release
// the provider, then withdraw the status row and release the support object.
void MapiSpooler::Logoff() {
  for (Transport& t : transports_) {
    ULONG notify = NOTIFY_END_OUTBOUND;
    t.logon->TransportNotify(&notify, nullptr);
    t.logon->TransportLogoff(0);
    t.logon->Release();
    ULONG flags = 0;
    t.provider->Shutdown(&flags);
    t.provider->Release();
    t.support->WithdrawRow();
    t.support->Release();
  }
  // Every object of a library is gone before the library is unloaded.
  transports_.clear();
}

// Only rows whose PR_MESSAGE_FLAGS carries MSGFLAG_SUBMIT are sent. `outcomes` is appended to, and
// per-message failures are reported there while the call itself still returns S_OK.
HRESULT MapiSpooler::FlushOutbox(IMsgStore* store, std::vector<MessageOutcome>& outcomes) {
  IMAPIFolder* outbox = nullptr;
  if (HRESULT hr = OpenOutbox(store, &outbox); FAILED(hr)) return hr;
  IMAPITable* table = nullptr;
  HRESULT hr = outbox->GetContentsTable(0, &table);
  SRowSet* rows = nullptr;
  SizedTagArray<2> columns{PR_ENTRYID, PR_MESSAGE_FLAGS};
  if (SUCCEEDED(hr)) hr = HrQueryAllRows(table, columns.get(), nullptr, nullptr, 0, &rows);
  if (table) table->Release();
  if (FAILED(hr)) {
    outbox->Release();
    return hr;
  }
  for (ULONG r = 0; r < rows->cRows; ++r) {
    const SPropValue* v = rows->aRow[r].lpProps;
    if (v[1].ulPropTag != PR_MESSAGE_FLAGS || !(v[1].Value.ul & MSGFLAG_SUBMIT)) continue;
    // The entry ID is copied so the same bytes can name the message for deletion after it has been
    // released.
    std::string entryId(reinterpret_cast<const char*>(v[0].Value.bin.lpb), v[0].Value.bin.cb);
    ULONG type = 0;
    IUnknown* object = nullptr;
    if (FAILED(store->OpenEntry(v[0].Value.bin.cb, v[0].Value.bin.lpb, nullptr, MAPI_MODIFY, &type, &object))) {
      outcomes.push_back(MessageOutcome{"", {}, false, false, "a submitted message cannot be opened"});
      continue;
    }
    auto* message = static_cast<IMessage*>(object);
    outcomes.push_back(SendOne(store, message, entryId));
    message->Release();
    // The Outbox copy is deleted only after SendOne copied the message into Sent Items; otherwise
    // it stays in the Outbox.
    if (outcomes.back().movedToSentItems) {
      SBinary id{static_cast<ULONG>(entryId.size()), reinterpret_cast<LPBYTE>(entryId.data())};
      ENTRYLIST list{1, &id};
      outbox->DeleteMessages(&list, 0, nullptr, 0);
    }
  }
  FreeProws(rows);
  outbox->Release();
  return S_OK;
}

// Transports are tried in logon order. Example: recipients A of type SMTP and B of type FAX, with
// T1 handling {SMTP} and T2 handling {SMTP, FAX}. T1 gets the message for A and settles A if it
// marks A responsible. T2 then gets it because B is unsettled, and A is skipped there.
MessageOutcome MapiSpooler::SendOne(IMsgStore* store, IMessage* message, const std::string&) {
  MessageOutcome outcome;
  outcome.subject = TextProp(message, PR_SUBJECT);
  std::vector<RecipientRow> rows;
  if (FAILED(ReadRecipients(message, rows))) {
    outcome.problem = "its recipients cannot be read";
    return outcome;
  }
  // Nothing is ours yet: a message sent again starts afresh.
  std::vector<RecipientOutcome> results(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    results[i] = RecipientOutcome{rows[i].displayName, rows[i].addressType, rows[i].address, false, "", ""};
  // settled means a transport has given the recipient its final result. offered means some
  // transport with its address type was handed the message.
  std::vector<bool> settled(rows.size(), false);
  std::vector<bool> offered(rows.size(), false);
  for (Transport& t : transports_) {
    bool wanted = false;
    for (size_t i = 0; i < rows.size(); ++i)
      for (const std::string& type : t.addressTypes) wanted = wanted || (!settled[i] && rows[i].addressType == type);
    if (!wanted) continue;
    for (size_t i = 0; i < rows.size(); ++i)
      for (const std::string& type : t.addressTypes) offered[i] = offered[i] || rows[i].addressType == type;
    ULONG ref = 0, returnParam = 0;
    HRESULT hr = t.logon->SubmitMessage(0, message, &ref, &returnParam);
    // Reports the transport passed to StatusRecips during SubmitMessage, collected by its support
    // object.
    std::vector<RecipientReport> reports = t.support->TakeReports();
    std::vector<RecipientRow> after;
    // Re-read to see which recipients the transport marked responsible. Rows and `after` are
    // matched by position.
    ReadRecipients(message, after);
    for (size_t i = 0; i < rows.size() && i < after.size(); ++i) {
      if (settled[i]) continue;
      bool ofThisTransport = false;
      for (const std::string& type : t.addressTypes) ofThisTransport = ofThisTransport || rows[i].addressType == type;
      // A recipient settles when this transport took responsibility for it, or when the submission
      // failed and the recipient's type is one of this transport's.
      if (!after[i].responsible && !(FAILED(hr) && ofThisTransport)) continue;
      settled[i] = true;
      results[i].transport = t.display;
      results[i].delivered = SUCCEEDED(hr);
      if (FAILED(hr)) results[i].problem = t.display + " could not send the message (" + Hex32(hr) + ")";
      // A matching report overrides a success. It matches by row ID, or, when the report carries
      // no row ID, by address and type.
      for (const RecipientReport& report : reports)
        if (report.rowId == after[i].rowId ||
            (report.rowId < 0 && report.address == after[i].address && report.addressType == after[i].addressType)) {
          results[i].delivered = false;
          results[i].problem = report.reportText.empty() ? t.display + " could not deliver it" : report.reportText;
        }
    }
    // Called for every transport that was handed the message, whatever SubmitMessage returned.
    ULONG endFlags = 0;
    t.logon->EndMessage(ref, &endFlags);
  }
  // A transport that could not log on may be the one for a type nobody
  // took; its reason is what the user needs to mend it.
  std::string notLoggedOn;
  for (const std::string& problem : logonProblems_) notLoggedOn += (notLoggedOn.empty() ? "" : "; ") + problem;
  // Unsettled recipients get one of three reasons. A transport was offered it but took none; no
  // transport of the profile has the type; or no logged-on transport has it, in which case the
  // reasons of the ones that failed to log on are added.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (settled[i]) continue;
    if (offered[i]) {
      results[i].problem = "no transport took responsibility for it";
    } else if (notLoggedOn.empty()) {
      results[i].problem = "no transport of this profile handles the address type \"" + rows[i].addressType + "\"";
    } else {
      results[i].problem = "no transport of this profile that is logged on handles the address type \"" +
                           rows[i].addressType + "\" (not logged on: " + notLoggedOn + ")";
    }
  }
  outcome.recipients = results;
  bool anyDelivered = false, anyFailed = false;
  // The conditional picks which of the two flags to set. With no recipients both stay false, so no
  // report is written and the message is not moved.
  for (const RecipientOutcome& r : results) (r.delivered ? anyDelivered : anyFailed) = true;
  if (anyFailed) outcome.reportWritten = SUCCEEDED(WriteReport(store, outcome));
  LONG flags = 0;
  SPropValue* current = nullptr;
  if (SUCCEEDED(HrGetOneProp(message, PR_MESSAGE_FLAGS, &current)) && current->ulPropTag == PR_MESSAGE_FLAGS)
    flags = current->Value.l;
  MAPIFreeBuffer(current);
  // The submit flag is always cleared so the message is not picked up again. Unsent is cleared and
  // read set only when some recipient was delivered.
  flags &= ~static_cast<LONG>(MSGFLAG_SUBMIT);
  if (anyDelivered) flags = (flags & ~static_cast<LONG>(MSGFLAG_UNSENT)) | static_cast<LONG>(MSGFLAG_READ);
  SetMessageFlags(message, flags);
  // A message nobody took stays in the Outbox, unsubmitted, to be sent again.
  if (FAILED(message->SaveChanges(KEEP_OPEN_READWRITE))) {
    outcome.problem = "the message cannot be saved";
    return outcome;
  }
  // A copy is made into Sent Items; the Outbox original is removed afterwards by FlushOutbox.
  if (anyDelivered) {
    IMAPIFolder* sent = nullptr;
    if (SUCCEEDED(OpenSentItems(store, &sent))) {
      outcome.movedToSentItems = SUCCEEDED(CopyMessageInto(message, sent));
      sent->Release();
    }
    if (!outcome.movedToSentItems) outcome.problem = "the message went out but cannot be moved to Sent Items";
  }
  return outcome;
}

}  // namespace mapi
