// The service provider interface between the messaging subsystem and a
// transport provider: the objects MAPI hands a provider (support object,
// profile sections, provider administration) and the ones a transport hands
// back (provider, logon, status object), as abstract classes in MAPI's slot
// order, plus the entry points a provider library exports. IMAPISupport
// carries only the methods this subsystem offers, in their published order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/mapi/MapiInterfaces.h"

namespace mapi {

// A window handle in the original; here whatever the caller's user interface
// is. A provider that shows a form gets a `ConsoleWindow*` (see below) or 0.
using ULONG_PTR = uintptr_t;

// The terminal a provider's form talks to, passed as the "parent window".
struct ConsoleWindow {
  FILE* in = nullptr;
  FILE* out = nullptr;
  const char* language = "en";  // "de" or "en"
};

using ALLOCATEBUFFER = HRESULT(ULONG size, void** out);
using ALLOCATEMORE = HRESULT(ULONG size, void* parent, void** out);
using FREEBUFFER = ULONG(void* block);

class IProfSect : public IMAPIProp {};

class IMAPIStatus : public IMAPIProp {
 public:
  virtual HRESULT ValidateState(ULONG_PTR uiParam, ULONG flags) = 0;
  virtual HRESULT SettingsDialog(ULONG_PTR uiParam, ULONG flags) = 0;
  virtual HRESULT ChangePassword(const char* oldPassword, const char* newPassword, ULONG flags) = 0;
  virtual HRESULT FlushQueues(ULONG_PTR uiParam, ULONG cbTargetTransport, const void* targetTransport,
                              ULONG flags) = 0;
};

class IMAPISupport : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, MAPIERROR** error) = 0;
  virtual HRESULT GetMemAllocRoutines(ALLOCATEBUFFER** allocateBuffer, ALLOCATEMORE** allocateMore,
                                      FREEBUFFER** freeBuffer) = 0;
  // Replaces the provider's row in the session's status table.
  virtual HRESULT ModifyStatusRow(ULONG count, const SPropValue* columns, ULONG flags) = 0;
  // A null `uid` opens the calling provider's own section.
  virtual HRESULT OpenProfileSection(const MAPIUID* uid, ULONG flags, IProfSect** section) = 0;
  virtual HRESULT SpoolerNotify(ULONG flags, void* data) = 0;
  virtual HRESULT CreateOneOff(const char* name, const char* addressType, const char* address, ULONG flags,
                               ULONG* cbEntryId, void** entryId) = 0;
  // The transport reports recipients it could not deliver to; each row names
  // the recipient (PR_ROWID, PR_DISPLAY_NAME, PR_ADDRTYPE, PR_EMAIL_ADDRESS)
  // and why (PR_REPORT_TEXT). The spooler answers with a non-delivery report.
  virtual HRESULT StatusRecips(IMessage* message, const ADRLIST* recipients) = 0;
};

class IProviderAdmin : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, MAPIERROR** error) = 0;
  virtual HRESULT GetProviderTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT CreateProvider(const char* name, ULONG count, const SPropValue* props, ULONG_PTR uiParam,
                                 ULONG flags, MAPIUID* uid) = 0;
  virtual HRESULT DeleteProvider(const MAPIUID* uid) = 0;
  // A null `uid` opens the message service's own section.
  virtual HRESULT OpenProfileSection(const MAPIUID* uid, const IID* iid, ULONG flags, IProfSect** section) = 0;
};

class IXPLogon : public IUnknown {
 public:
  virtual HRESULT AddressTypes(ULONG* flags, ULONG* cAddressTypes, char*** addressTypes, ULONG* cUids,
                               MAPIUID*** uids) = 0;
  virtual HRESULT RegisterOptions(ULONG* flags, ULONG* cOptions, void** options) = 0;
  virtual HRESULT TransportNotify(ULONG* flags, void** value) = 0;
  virtual HRESULT Idle(ULONG flags) = 0;
  virtual HRESULT TransportLogoff(ULONG flags) = 0;
  virtual HRESULT SubmitMessage(ULONG flags, IMessage* message, ULONG* messageRef, ULONG* returnParam) = 0;
  virtual HRESULT EndMessage(ULONG messageRef, ULONG* flags) = 0;
  virtual HRESULT Poll(ULONG* incoming) = 0;
  virtual HRESULT StartMessage(ULONG flags, IMessage* message, ULONG* messageRef) = 0;
  virtual HRESULT OpenStatusEntry(const IID* iid, ULONG flags, ULONG* objectType, IMAPIStatus** status) = 0;
  virtual HRESULT ValidateState(ULONG_PTR uiParam, ULONG flags) = 0;
  virtual HRESULT FlushQueues(ULONG_PTR uiParam, ULONG cbTargetTransport, const void* targetTransport,
                              ULONG flags) = 0;
};

class IXPProvider : public IUnknown {
 public:
  virtual HRESULT Shutdown(ULONG* flags) = 0;
  virtual HRESULT TransportLogon(IMAPISupport* support, ULONG_PTR uiParam, const char* profileName, ULONG* flags,
                                 MAPIERROR** error, IXPLogon** logon) = 0;
};

// Entry points a provider library exports (C linkage, these names).
using XPPROVIDERINIT = HRESULT(void* instance, void* malloc, ALLOCATEBUFFER* allocateBuffer,
                               ALLOCATEMORE* allocateMore, FREEBUFFER* freeBuffer, ULONG flags, ULONG mapiVersion,
                               ULONG* providerVersion, IXPProvider** provider);
using MSGSERVICEENTRY = HRESULT(void* instance, void* malloc, IMAPISupport* support, ULONG_PTR uiParam, ULONG flags,
                                ULONG context, ULONG cValues, SPropValue* values, IProviderAdmin* admin,
                                MAPIERROR** error);
using WIZARDENTRY = ULONG(void* instance, char** resourceName, void** dialogProc, void* wizard, void* reserved);
using DLLREGISTERSERVER = HRESULT();

constexpr ULONG CURRENT_SPI_VERSION = 0x00010010;

// Message-service entry contexts.
constexpr ULONG MSG_SERVICE_INSTALL = 1;
constexpr ULONG MSG_SERVICE_CREATE = 2;
constexpr ULONG MSG_SERVICE_CONFIGURE = 3;
constexpr ULONG MSG_SERVICE_DELETE = 4;
constexpr ULONG MSG_SERVICE_UNINSTALL = 5;
constexpr ULONG MSG_SERVICE_PROVIDER_CREATE = 6;
constexpr ULONG MSG_SERVICE_PROVIDER_DELETE = 7;
constexpr ULONG SERVICE_UI_ALWAYS = 0x00000002;
constexpr ULONG SERVICE_UI_ALLOWED = 0x00000010;
constexpr ULONG UI_READONLY = 0x00000008;

// Logon and transport flags.
constexpr ULONG LOGON_NO_DIALOG = 0x00000001;
constexpr ULONG STATUSROW_UPDATE = 0x10000000;
constexpr ULONG NOTIFY_BEGIN_INBOUND = 0x00000001;
constexpr ULONG NOTIFY_BEGIN_OUTBOUND = 0x00000002;
constexpr ULONG NOTIFY_BEGIN_INBOUND_FLUSH = 0x00000004;
constexpr ULONG NOTIFY_BEGIN_OUTBOUND_FLUSH = 0x00000008;
constexpr ULONG NOTIFY_END_INBOUND = 0x00010000;
constexpr ULONG NOTIFY_END_OUTBOUND = 0x00020000;
constexpr ULONG NOTIFY_END_INBOUND_FLUSH = 0x00040000;
constexpr ULONG NOTIFY_END_OUTBOUND_FLUSH = 0x00080000;
constexpr ULONG NOTIFY_ABORT_DEFERRED = 0x40000000;
constexpr ULONG NOTIFY_CANCEL_MESSAGE = 0x80000000;
constexpr ULONG NOTIFY_SENTDEFERRED = 0x00000004;
constexpr ULONG END_DONT_RESEND = 0x00040000;

// Status codes.
constexpr ULONG STATUS_AVAILABLE = 0x00000001;
constexpr ULONG STATUS_INBOUND_ENABLED = 0x00010000;
constexpr ULONG STATUS_INBOUND_ACTIVE = 0x00020000;
constexpr ULONG STATUS_INBOUND_FLUSH = 0x00040000;
constexpr ULONG STATUS_OUTBOUND_ENABLED = 0x00100000;
constexpr ULONG STATUS_OUTBOUND_ACTIVE = 0x00200000;
constexpr ULONG STATUS_OUTBOUND_FLUSH = 0x00400000;
constexpr ULONG STATUS_REMOTE_ACCESS = 0x00800000;

constexpr ULONG MSGFLAG_SUBMIT = 0x00000004;

extern const IID IID_IXPProvider;
extern const IID IID_IXPLogon;
extern const IID IID_IMAPISupport;
extern const IID IID_IProfSect;
extern const IID IID_IProviderAdmin;

}  // namespace mapi
