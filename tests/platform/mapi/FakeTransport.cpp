// A transport provider for the spooler's tests, loaded by dlopen as a real
// one is. It offers the address type "TEST" and, for each TEST row: takes it;
// reports it undeliverable when its address begins with "fail"; leaves it
// alone when the address is "skip"; fails the whole submission when the
// address is "error". With FAKE_TRANSPORT_UNCONFIGURED set its logon fails
// as unconfigured, with that text as the extended error.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiSpi.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/RefCounted.h"
#include "platform/mapi/SpiPropTags.h"

using namespace mapi;

namespace {

ALLOCATEBUFFER* g_allocateBuffer = nullptr;  // the spooler's, which frees what the logon hands back

// One logon is made per TransportLogon; it keeps the support object so that undeliverable
// recipients can be reported through it.
class FakeLogon : public RefCounted<IXPLogon> {
 public:
  explicit FakeLogon(IMAPISupport* support) : support_(support) {}
  // Offers no other interfaces, and the out pointer is cleared.
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The arrays are static so the pointers handed back stay valid after the call: one address type
  // and no UIDs.
  HRESULT AddressTypes(ULONG* flags, ULONG* count, char*** types, ULONG* uidCount, MAPIUID*** uids) override {
    static char test[] = "TEST";
    static char* list[] = {test};
    *flags = 0;
    *count = 1;
    *types = list;
    *uidCount = 0;
    *uids = nullptr;
    return S_OK;
  }
  HRESULT RegisterOptions(ULONG*, ULONG*, void**) override { return S_OK; }
  HRESULT TransportNotify(ULONG*, void**) override { return S_OK; }
  HRESULT Idle(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT TransportLogoff(ULONG) override { return S_OK; }
  // Reads every recipient row and takes only TEST rows; "skip" rows and other types are left
  // unchanged. Each taken row is rewritten with PR_RESPONSIBILITY set. Rows whose address starts
  // with "fail", such as "failbox", are also reported through StatusRecips with PR_REPORT_TEXT. An
  // "error" row is still taken, but the call returns MAPI_E_NETWORK_ERROR.
  HRESULT SubmitMessage(ULONG, IMessage* message, ULONG*, ULONG*) override {
    IMAPITable* table = nullptr;
    message->GetRecipientTable(0, &table);
    SRowSet* rows = nullptr;
    HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows);
    table->Release();
    std::vector<std::vector<SPropValue>> taken, failed;
    static char reason[] = "refused by the test transport";
    bool error = false;
    for (ULONG r = 0; r < rows->cRows; ++r) {
      std::vector<SPropValue> cells;
      std::string type, address;
      for (ULONG i = 0; i < rows->aRow[r].cValues; ++i) {
        const SPropValue& v = rows->aRow[r].lpProps[i];
        if (v.ulPropTag == PR_ADDRTYPE) type = v.Value.lpszA;
        if (v.ulPropTag == PR_EMAIL_ADDRESS) address = v.Value.lpszA;
        cells.push_back(v);
      }
      if (type != "TEST" || address == "skip") continue;
      error = error || address == "error";
      SPropValue responsible{};
      responsible.ulPropTag = PR_RESPONSIBILITY;
      responsible.Value.b = 1;
      cells.push_back(responsible);
      taken.push_back(cells);
      // rfind at position 0 tests for the prefix.
      if (address.rfind("fail", 0) == 0) {
        SPropValue text{};
        text.ulPropTag = PR_REPORT_TEXT;
        text.Value.lpszA = reason;
        // The report row carries this text on top of the responsibility flag added above.
        cells.push_back(text);
        failed.push_back(cells);
      }
    }
    HRESULT hr = Modify(message, taken, false);
    if (!failed.empty()) Modify(message, failed, true);
    // Freed only now, because the values copied into taken and failed point into these rows.
    FreeProws(rows);
    return error ? MAPI_E_NETWORK_ERROR : hr;
  }
  // Tells the spooler not to hand the message to this transport again.
  HRESULT EndMessage(ULONG, ULONG* flags) override {
    *flags = END_DONT_RESEND;
    return S_OK;
  }
  // Never reports incoming mail.
  HRESULT Poll(ULONG* incoming) override {
    *incoming = 0;
    return S_OK;
  }
  HRESULT StartMessage(ULONG, IMessage*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenStatusEntry(const IID*, ULONG, ULONG*, IMAPIStatus**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT ValidateState(ULONG_PTR, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT FlushQueues(ULONG_PTR, ULONG, const void*, ULONG) override { return MAPI_E_NO_SUPPORT; }

 private:
  // Builds an address list in a block sized by CbNewSRowSet for rows.size() rows. Each row points
  // at the caller's vector data, so rows must stay unchanged until the call returns. When report
  // is true, the list goes to StatusRecips; otherwise it goes to ModifyRecipients with
  // MODRECIP_MODIFY.
  HRESULT Modify(IMessage* message, std::vector<std::vector<SPropValue>>& rows, bool report) {
    std::vector<char> block(CbNewSRowSet(static_cast<ULONG>(rows.size())));
    auto* list = reinterpret_cast<ADRLIST*>(block.data());
    list->cRows = static_cast<ULONG>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) list->aRow[i] = SRow{0, static_cast<ULONG>(rows[i].size()), rows[i].data()};
    return report ? support_->StatusRecips(message, list) : message->ModifyRecipients(MODRECIP_MODIFY, list);
  }
  IMAPISupport* support_;
};

class FakeProvider : public RefCounted<IXPProvider> {
 public:
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Shutdown(ULONG*) override { return S_OK; }
  // When FAKE_TRANSPORT_UNCONFIGURED is set, the MAPIERROR and its text share one block from the
  // spooler's allocator, with the text right after the struct. For "no server" that is
  // sizeof(MAPIERROR) + 10 bytes, so one free releases both. Otherwise it publishes a status row
  // with a display name and a status string, then returns a new logon.
  HRESULT TransportLogon(IMAPISupport* support, ULONG_PTR, const char*, ULONG*, MAPIERROR** error,
                         IXPLogon** logon) override {
    if (const char* why = std::getenv("FAKE_TRANSPORT_UNCONFIGURED")) {
      void* block = nullptr;
      g_allocateBuffer(static_cast<ULONG>(sizeof(MAPIERROR) + std::strlen(why) + 1), &block);
      auto* info = static_cast<MAPIERROR*>(block);
      *info = MAPIERROR{};
      info->lpszError = static_cast<char*>(block) + sizeof(MAPIERROR);
      std::strcpy(info->lpszError, why);
      *error = info;
      return MAPI_E_UNCONFIGURED;
    }
    static char name[] = "Test Transport";
    static char state[] = "ready";
    SPropValue row[2]{};
    row[0].ulPropTag = PR_DISPLAY_NAME;
    row[0].Value.lpszA = name;
    row[1].ulPropTag = PR_STATUS_STRING;
    row[1].Value.lpszA = state;
    support->ModifyStatusRow(2, row, 0);
    *logon = new FakeLogon(support);
    return S_OK;
  }
};

}  // namespace

extern "C" {

HRESULT XPProviderInit(void*, void*, ALLOCATEBUFFER* allocateBuffer, ALLOCATEMORE*, FREEBUFFER*, ULONG, ULONG,
                       ULONG* version, IXPProvider** provider) {
  // Stored first, because TransportLogon needs it to build its error.
  g_allocateBuffer = allocateBuffer;
  *version = CURRENT_SPI_VERSION;
  *provider = new FakeProvider;
  return S_OK;
}


// Accepts only service creation; every other context gets MAPI_E_NO_SUPPORT.
HRESULT ServiceEntry(void*, void*, IMAPISupport*, ULONG_PTR, ULONG, ULONG context, ULONG, SPropValue*,
                     IProviderAdmin*, MAPIERROR**) {
  return context == MSG_SERVICE_CREATE ? S_OK : MAPI_E_NO_SUPPORT;
}

}  // extern "C"
