// The support object the subsystem hands a provider (IMAPISupport): memory
// routines, its profile sections, its status-table row, one-off entry ids,
// and the spooler's side of notifications and undeliverable recipients.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/MapiSpi.h"
#include "platform/mapi/RefCounted.h"

namespace mapi {

// A recipient a transport reported as undeliverable (StatusRecips).
struct RecipientReport {
  LONG rowId = -1;  // -1 when the row carried no PR_ROWID
  std::string addressType;
  std::string address;
  std::string reportText;
};

class ProviderSupport : public RefCounted<IMAPISupport> {
 public:
  // `ownSection`: the section a null UID opens (hex UID).
  ProviderSupport(std::string profile, std::string ownSection);

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetLastError(HRESULT hr, ULONG flags, MAPIERROR** error) override;
  HRESULT GetMemAllocRoutines(ALLOCATEBUFFER** allocateBuffer, ALLOCATEMORE** allocateMore,
                              FREEBUFFER** freeBuffer) override;
  HRESULT ModifyStatusRow(ULONG count, const SPropValue* columns, ULONG flags) override;
  HRESULT OpenProfileSection(const MAPIUID* uid, ULONG flags, IProfSect** section) override;
  HRESULT SpoolerNotify(ULONG flags, void* data) override;
  HRESULT CreateOneOff(const char* name, const char* addressType, const char* address, ULONG flags,
                       ULONG* cbEntryId, void** entryId) override;
  HRESULT StatusRecips(IMessage* message, const ADRLIST* recipients) override;

  // What the provider reported since the last call; cleared by it.
  std::vector<RecipientReport> TakeReports();
  ULONG NotifyFlags() const { return notifyFlags_; }
  void WithdrawRow();

 private:
  std::string profile_;
  std::string ownSection_;
  std::vector<RecipientReport> reports_;
  ULONG notifyFlags_ = 0;
};

}  // namespace mapi
