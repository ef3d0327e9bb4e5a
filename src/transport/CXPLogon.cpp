// SubmitMessage follows the provider's order: take responsibility for the
// FAX rows, compose one mail, set the sender, deliver. A failed delivery is
// reported back to the spooler for those rows (StatusRecips), so the user
// gets a non-delivery report instead of a fax that silently never went.
#include "transport/CXPLogon.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "mapi/CMAPIException.h"
#include "mapi/MapiWrapper.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/SpiPropTags.h"
#include "trace/TraceLine.h"
#include "transport/CXPMAPIStatus.h"
#include "transport/CXPProvider.h"
#include "transport/FaxMail.h"
#include "transport/MessageToMsgFile.h"
#include "transport/TransportGlobals.h"
#include "transport/TransportSendSMTP.h"

namespace pelltrans {
namespace {

using namespace mapi;

// FAX rows are matched against this exactly, case included, by the comparison in SubmitMessage.
constexpr const char* kFaxType = "FAX";
constexpr ULONG kStatusRowCode = 0x00300001;  // available, outbound enabled and active

// Copies the text with its NUL into a block chained to parent by AllocateMore, so it is freed
// together with parent; out is only set on success.
HRESULT CopyText(const std::string& text, void* parent, char** out) {
  void* block = nullptr;
  if (HRESULT hr = AllocateMore()(static_cast<ULONG>(text.size() + 1), parent, &block); FAILED(hr)) return hr;
  std::memcpy(block, text.c_str(), text.size() + 1);
  *out = static_cast<char*>(block);
  return S_OK;
}

}  // namespace

CXPLogon::CXPLogon(void* instance, IMAPISupport* support, const TransportSettings& settings)
    : instance_(instance), support_(support), settings_(settings) {}

// identity_ and every block chained to it by AllocateMore go with this one FreeBuffer.
CXPLogon::~CXPLogon() { FreeBuffer()(identity_); }

// Both IXPLogon and IUnknown get the same pointer with a reference added for the caller; any other
// id clears out and fails.
HRESULT CXPLogon::QueryInterface(const IID& iid, void** out) {
  TraceLine("CXPLogon::QueryInterface method called");
  if (!out) return E_INVALIDARG;
  if (iid == IID_IXPLogon || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<IXPLogon*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CXPLogon::AddRef() { return ++refs_; }

// The count starts at 1 (see the header), so the creator's own Release deletes the object when no
// other reference was added.
ULONG CXPLogon::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Example: "Reply@Host" becomes "FAX:REPLY@HOST" plus its NUL, 15 bytes; the NUL counts in the
// key's length.
std::string CXPLogon::SearchKey(const std::string& replyAddress) {
  std::string key = std::string(kFaxType) + ":" + replyAddress;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
  key.push_back('\0');
  return key;
}

// Three values share one block: [0] sender name, [1] sender entry ID, [2] search key, with later
// pieces chained to it. The old identity is freed only once the new block exists, so a failed
// first allocation keeps the previous one. On a later failure the failing entry's type becomes
// PT_ERROR, entries not yet filled stay zeroed, and identity_ already points to the new block.
HRESULT CXPLogon::SetIdentityProps() {
  void* block = nullptr;
  if (HRESULT hr = AllocateBuffer()(3 * sizeof(SPropValue), &block); FAILED(hr)) return hr;
  auto* values = static_cast<SPropValue*>(block);
  std::memset(values, 0, 3 * sizeof(SPropValue));
  FreeBuffer()(identity_);
  identity_ = values;
  ULONG cb = 0;
  void* entryId = nullptr;
  HRESULT hr = support_->CreateOneOff(settings_.user.c_str(), kFaxType, settings_.replyAddress.c_str(), 0, &cb, &entryId);
  if (FAILED(hr)) {
    values[1].ulPropTag = CHANGE_PROP_TYPE(PR_SENDER_ENTRYID, PT_ERROR);
    return hr;
  }
  // The one-off entry ID is copied into the identity block and CreateOneOff's own buffer freed
  // whether or not the copy worked, so identity_ never points into that buffer.
  void* copy = nullptr;
  hr = AllocateMore()(cb, values, &copy);
  if (SUCCEEDED(hr)) std::memcpy(copy, entryId, cb);
  MAPIFreeBuffer(entryId);
  if (FAILED(hr)) {
    values[1].ulPropTag = CHANGE_PROP_TYPE(PR_SENDER_ENTRYID, PT_ERROR);
    return hr;
  }
  values[1].ulPropTag = PR_SENDER_ENTRYID;
  values[1].Value.bin = SBinary{cb, static_cast<LPBYTE>(copy)};
  values[0].ulPropTag = PR_SENDER_NAME;
  if (hr = CopyText(settings_.user, values, &values[0].Value.lpszA); FAILED(hr)) {
    values[0].ulPropTag = CHANGE_PROP_TYPE(PR_SENDER_NAME, PT_ERROR);
    return hr;
  }
  const std::string key = SearchKey(settings_.replyAddress);
  void* keyBlock = nullptr;
  if (hr = AllocateMore()(static_cast<ULONG>(key.size()), values, &keyBlock); FAILED(hr)) {
    values[2].ulPropTag = CHANGE_PROP_TYPE(PR_SENDER_SEARCH_KEY, PT_ERROR);
    return hr;
  }
  std::memcpy(keyBlock, key.data(), key.size());
  values[2].ulPropTag = PR_SENDER_SEARCH_KEY;
  values[2].Value.bin = SBinary{static_cast<ULONG>(key.size()), static_cast<LPBYTE>(keyBlock)};
  return S_OK;
}

// Reads identity_[0] to [2], so SetIdentityProps must have allocated identity_ first. Each
// identity column keeps its property type under the identity tag, so a PT_ERROR entry stays an
// error in the status row. Struct assignment copies string and binary pointers, which still point
// into identity_ during ModifyStatusRow.
HRESULT CXPLogon::InitializeStatusRow(ULONG flags) {
  SPropValue row[8]{};
  row[0].ulPropTag = PR_PROVIDER_DISPLAY;
  row[0].Value.lpszA = const_cast<char*>(kProviderDisplay);
  row[1].ulPropTag = PR_RESOURCE_METHODS;
  row[1].Value.l = 3;
  row[2].ulPropTag = PR_STATUS_CODE;
  row[2].Value.ul = kStatusRowCode;
  row[3].ulPropTag = PR_STATUS_STRING;
  row[3].Value.lpszA = const_cast<char*>("online");
  row[4].ulPropTag = PR_DISPLAY_NAME;
  row[4].Value.lpszA = const_cast<char*>(kProviderDisplay);
  row[5] = identity_[1];
  row[5].ulPropTag = CHANGE_PROP_TYPE(PR_IDENTITY_ENTRYID, PROP_TYPE(identity_[1].ulPropTag));
  row[6] = identity_[0];
  row[6].ulPropTag = CHANGE_PROP_TYPE(PR_IDENTITY_DISPLAY, PROP_TYPE(identity_[0].ulPropTag));
  row[7] = identity_[2];
  row[7].ulPropTag = CHANGE_PROP_TYPE(PR_IDENTITY_SEARCH_KEY, PROP_TYPE(identity_[2].ulPropTag));
  return support_->ModifyStatusRow(8, row, flags);
}

// The names live in static arrays so the pointers handed out stay valid after return: one type,
// "FAX", and no UIDs.
HRESULT CXPLogon::AddressTypes(ULONG* flags, ULONG* cAddressTypes, char*** addressTypes, ULONG* cUids,
                               MAPIUID*** uids) {
  TraceLine("CXPLogon::AddressTypes method called");
  if (!flags || !cAddressTypes || !addressTypes || !cUids || !uids) return E_INVALIDARG;
  static char faxType[] = "FAX";
  static char* types[] = {faxType};
  *flags = 0;
  *cAddressTypes = 1;
  *addressTypes = types;
  *cUids = 0;
  *uids = nullptr;
  return S_OK;
}

HRESULT CXPLogon::RegisterOptions(ULONG* flags, ULONG* cOptions, void** options) {
  TraceLine("CXPLogon::RegisterOptions method called");
  if (!flags || !cOptions || !options) return E_INVALIDARG;
  *flags = 0;
  *cOptions = 0;
  *options = nullptr;
  return S_OK;
}

// Each bit is handled on its own, in this order, so one call may carry several. status_ changes
// under mutex_, the lock StatusCode reads it under. Beginning inbound also sets the inbound flush
// bit.
HRESULT CXPLogon::TransportNotify(ULONG* flags, void**) {
  TraceLine("CXPLogon::TransportNotify method called");
  if (!flags) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  const ULONG f = *flags;
  if (f & NOTIFY_BEGIN_INBOUND) {
    TraceLine("CXPLogon::TransportNotify: Begin INBOUND logic");
    status_ |= STATUS_INBOUND_ENABLED | STATUS_INBOUND_FLUSH;
  }
  if (f & NOTIFY_END_INBOUND) {
    TraceLine("CXPLogon::TransportNotify: Terminate INBOUND logic");
    status_ &= ~STATUS_INBOUND_ENABLED;
  }
  if (f & NOTIFY_BEGIN_OUTBOUND) {
    TraceLine("CXPLogon::TransportNotify: Begin OUTBOUND logic");
    status_ |= STATUS_OUTBOUND_ENABLED;
  }
  if (f & NOTIFY_END_OUTBOUND) {
    TraceLine("CXPLogon::TransportNotify: Terminate OUTBOUND logic");
    status_ &= ~STATUS_OUTBOUND_ENABLED;
  }
  if (f & NOTIFY_BEGIN_OUTBOUND_FLUSH) {
    TraceLine("CXPLogon::TransportNotify: Begin OUTBOUND flush");
    status_ |= STATUS_OUTBOUND_FLUSH;
    flush_ = true;
    // Called while mutex_ is still held.
    support_->SpoolerNotify(NOTIFY_SENTDEFERRED, nullptr);
  }
  if (f & NOTIFY_END_OUTBOUND_FLUSH) TraceLine("CXPLogon::TransportNotify: Terminate OUTBOUND flush");
  if (f & NOTIFY_BEGIN_INBOUND_FLUSH) {
    TraceLine("CXPLogon::TransportNotify: Begin INBOUND flush");
    status_ |= STATUS_INBOUND_FLUSH;
    flush_ = true;
  }
  if (f & NOTIFY_END_INBOUND_FLUSH) {
    TraceLine("CXPLogon::TransportNotify: Terminate INBOUND flush");
    status_ &= ~STATUS_INBOUND_FLUSH;
  }
  if (f & NOTIFY_ABORT_DEFERRED) TraceLine("CXPLogon::TransportNotify: Abort deferred message");
  if (f & NOTIFY_CANCEL_MESSAGE) TraceLine("CXPLogon::TransportNotify: Cancel message");
  return S_OK;
}

HRESULT CXPLogon::Idle(ULONG) {
  TraceLine("CXPLogon::Idle method called");
  return MAPI_E_NO_SUPPORT;
}

HRESULT CXPLogon::TransportLogoff(ULONG) {
  TraceLine("CXPLogon::TransportLogoff method called");
  return S_OK;
}

// Every message reference gets END_DONT_RESEND, whatever it is.
HRESULT CXPLogon::EndMessage(ULONG, ULONG* flags) {
  TraceLine("CXPLogon::EndMessage method called");
  if (!flags) return E_INVALIDARG;
  *flags = END_DONT_RESEND;
  return S_OK;
}

// No inbound mail is offered: Poll always reports none and StartMessage is unsupported.
HRESULT CXPLogon::Poll(ULONG* incoming) {
  TraceLine("CXPLogon::Poll method called");
  if (!incoming) return E_INVALIDARG;
  *incoming = 0;
  return S_OK;
}

HRESULT CXPLogon::StartMessage(ULONG, IMessage*, ULONG*) {
  TraceLine("CXPLogon::StartMessage method called");
  return MAPI_E_NO_SUPPORT;
}

HRESULT CXPLogon::ValidateState(ULONG_PTR, ULONG) {
  TraceLine("CXPLogon::ValidateState method called");
  return MAPI_E_NO_SUPPORT;
}

HRESULT CXPLogon::FlushQueues(ULONG_PTR, ULONG, const void*, ULONG) {
  TraceLine("CXPLogon::FlushQueues method called");
  return MAPI_E_NO_SUPPORT;
}

// Write access is refused before any lock is taken. A single status object is shared: the first
// open creates it, later opens add a reference, and mutex_ keeps two concurrent opens from
// creating two. If allocation fails the section is released here, since no object took it.
HRESULT CXPLogon::OpenStatusEntry(const IID*, ULONG flags, ULONG* objectType, IMAPIStatus** status) {
  TraceLine("CXPLogon::OpenStatusEntry method called");
  if (!objectType || !status) return E_INVALIDARG;
  if (flags & MAPI_MODIFY) {
    TraceLine("CXPLogon::OpenStatusEntry: We don't support WRITE access to the status object");
    return E_ACCESSDENIED;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!statusObject_) {
    IProfSect* section = nullptr;
    if (HRESULT hr = support_->OpenProfileSection(nullptr, 0, &section); FAILED(hr)) return hr;
    statusObject_ = new (std::nothrow) CXPMAPIStatus(this, section);
    if (!statusObject_) {
      section->Release();
      TraceLine("CXPLogon::OpenStatusEntry: Could not allocate new CXPMAPIStatus object");
      return E_OUTOFMEMORY;
    }
  } else {
    statusObject_->AddRef();
  }
  *objectType = MAPI_STATUS;
  *status = statusObject_;
  return S_OK;
}

// Clears only on a match, so a notice from an older status object cannot drop a newer one.
void CXPLogon::StatusObjectGone(CXPMAPIStatus* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (statusObject_ == status) statusObject_ = nullptr;
}

ULONG CXPLogon::StatusCode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

// Returned by copy under the lock, since SetServerHost may change it from another thread.
std::string CXPLogon::ServerHost() {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_.server;
}

void CXPLogon::SetServerHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.server = host;
}

HRESULT CXPLogon::SubmitMessage(ULONG, IMessage* message, ULONG* messageRef, ULONG*) {
  TraceLine("CXPLogon::SubmitMessage method called");
  if (!message) return E_INVALIDARG;
  if (messageRef) *messageRef = 0;
  try {
    IMAPITable* table = nullptr;
    CHECK_RESULT(message->GetRecipientTable(0, &table), message);
    MapiPtr<IMAPITable> recipientTable(table);
    SRowSet* rawRows = nullptr;
    CHECK_RESULT(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rawRows), table);
    // rows owns rawRows; the cells copied below keep string pointers into it, so it must live
    // until ModifyRecipients is done.
    MapiRowSet rows(rawRows);
    std::vector<Recipient> faxRecipients;
    std::vector<std::string> headers;
    // Each row gets PR_RESPONSIBILITY appended or replaced; the other
    // columns stay as read.
    std::vector<std::vector<SPropValue>> modified;
    for (ULONG r = 0; r < rawRows->cRows; ++r) {
      const SRow& row = rawRows->aRow[r];
      std::string type, address, display;
      LONG rowId = -1;
      std::vector<SPropValue> cells;
      for (ULONG i = 0; i < row.cValues; ++i) {
        const SPropValue& v = row.lpProps[i];
        if (v.ulPropTag == PR_ADDRTYPE) type = v.Value.lpszA;
        if (v.ulPropTag == PR_EMAIL_ADDRESS) address = v.Value.lpszA;
        if (v.ulPropTag == PR_DISPLAY_NAME) display = v.Value.lpszA;
        if (v.ulPropTag == PR_ROWID) rowId = v.Value.l;
        // Compared by property ID, so a PR_RESPONSIBILITY of any type, an error value included, is
        // dropped before a FAX row gets its own.
        if (PROP_ID(v.ulPropTag) != PROP_ID(PR_RESPONSIBILITY)) cells.push_back(v);
      }
      // Rows of any other type are written back unchanged apart from losing PR_RESPONSIBILITY.
      if (type == kFaxType) {
        faxRecipients.push_back({rowId, display, address});
        // headers is filled in step with faxRecipients, so index i pairs a number with its header
        // in the send loop.
        headers.push_back(FaxRecipientHeader(address, settings_.faxMailbox));
        SPropValue responsible{};
        responsible.ulPropTag = PR_RESPONSIBILITY;
        responsible.Value.b = 1;
        cells.push_back(responsible);
      }
      modified.push_back(std::move(cells));
    }
    // The block holds the row-set header and one SRow per row; each SRow points into modified,
    // which outlives the call.
    std::vector<char> listBlock(CbNewSRowSet(static_cast<ULONG>(modified.size())));
    auto* list = reinterpret_cast<ADRLIST*>(listBlock.data());
    list->cRows = static_cast<ULONG>(modified.size());
    for (size_t i = 0; i < modified.size(); ++i)
      list->aRow[i] = SRow{0, static_cast<ULONG>(modified[i].size()), modified[i].data()};
    // Every row is written back, FAX or not, so the responsibility change reaches all of them.
    HRESULT hr = message->ModifyRecipients(MODRECIP_MODIFY, list);
    // With no FAX rows nothing is mailed and ModifyRecipients' result is returned: a message with
    // only SMTP rows gives S_OK and no mail.
    if (faxRecipients.empty() || FAILED(hr)) return hr;

    CGenMapiPropPtr item(message);
    message->AddRef();
    FaxMailInput input;
    input.userName = settings_.user;
    input.replyAddress = settings_.replyAddress;
    input.faxMailbox = settings_.faxMailbox;
    input.subject = item.GetSubjectOrName();
    input.bodyText = item.ReadBody();
    // If the message cannot be attached, every FAX row is reported with the same reason, the error
    // is returned and nothing is mailed.
    if (HRESULT msgResult = MessageToMsgFile(message, input.msgFile); FAILED(msgResult)) {
      std::vector<FailedRecipient> all;
      for (const Recipient& r : faxRecipients) all.push_back({r, "the message cannot be attached as message.msg"});
      ReportFailure(message, all);
      return msgResult;
    }

    // The sender is set on the message itself as an SMTP sender from the reply address.
    item.SetStrProp(PR_SENDER_NAME, settings_.user);
    item.SetStrProp(PR_SENDER_EMAIL_ADDRESS, settings_.replyAddress);
    item.SetStrProp(PR_SENDER_ADDRTYPE, "SMTP");

    // One mail per fax number: the gateway faxes a mail to the first of its
    // X-Faxrecip numbers only, so one mail for all would reach one of them.
    // Each number that did not go keeps its own reason for the report.
    std::vector<FailedRecipient> failed;
    const std::string mailbox = settings_.faxMailbox;
    const auto at = mailbox.find('@');
    for (size_t i = 0; i < faxRecipients.size(); ++i) {
      input.faxRecipients = {headers[i]};
      CSendSMTP smtp;
      // Read under the lock on each pass, so a host changed by SetServerHost applies to the next
      // mail.
      smtp.smarthost = ServerHost();
      smtp.port = static_cast<uint16_t>(settings_.port);
      smtp.sender = settings_.replyAddress;
      smtp.recipients = {settings_.faxMailbox};
      smtp.text = ComposeFaxMail(input);
      const int result = smtp.SendMail(at == std::string::npos ? mailbox : mailbox.substr(at + 1));
      if (result == CSendSMTP::kDelivered) continue;
      if (result == CSendSMTP::kStopped) {
        // Stopped before any number went out: MAPI_E_CANCEL and no rows are reported.
        if (i == 0) return MAPI_E_CANCEL;
        // Some numbers went out: sending the message again would fax them
        // twice, so the rest are told as not sent.
        for (size_t rest = i; rest < faxRecipients.size(); ++rest)
          failed.push_back({faxRecipients[rest], "sending was stopped"});
        break;
      }
      // Any other result marks just this number failed with smtp.failureText, and the loop goes on
      // to the next number.
      failed.push_back({faxRecipients[i], smtp.failureText});
    }
    // S_OK even when numbers failed: they reach the spooler as StatusRecips rows, not as an error
    // result.
    if (!failed.empty()) ReportFailure(message, failed);
    return S_OK;
  } catch (const CMAPIException& e) {
    TraceLine("Sending message: %s", e.Describe().c_str());
    return e.Result();
  } catch (...) {
    return MAPI_E_INVALID_OBJECT;
  }
}

// Each failed recipient becomes five columns keyed by its original PR_ROWID, which is -1 if its
// row had none. The text pointers point into failed's strings, which stay alive through
// StatusRecips; faxType is a static char array because lpszA takes a non-const pointer.
void CXPLogon::ReportFailure(IMessage* message, const std::vector<FailedRecipient>& failed) {
  std::vector<std::vector<SPropValue>> cells;
  static char faxType[] = "FAX";
  for (const auto& [r, why] : failed) {
    std::vector<SPropValue> row(5);
    row[0].ulPropTag = PR_ROWID;
    row[0].Value.l = r.rowId;
    row[1].ulPropTag = PR_DISPLAY_NAME;
    row[1].Value.lpszA = const_cast<char*>(r.displayName.c_str());
    row[2].ulPropTag = PR_ADDRTYPE;
    row[2].Value.lpszA = faxType;
    row[3].ulPropTag = PR_EMAIL_ADDRESS;
    row[3].Value.lpszA = const_cast<char*>(r.address.c_str());
    row[4].ulPropTag = PR_REPORT_TEXT;
    row[4].Value.lpszA = const_cast<char*>(why.c_str());
    cells.push_back(std::move(row));
  }
  std::vector<char> block(CbNewSRowSet(static_cast<ULONG>(cells.size())));
  auto* list = reinterpret_cast<ADRLIST*>(block.data());
  list->cRows = static_cast<ULONG>(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) list->aRow[i] = SRow{0, static_cast<ULONG>(cells[i].size()), cells[i].data()};
  support_->StatusRecips(message, list);
}

}  // namespace pelltrans
