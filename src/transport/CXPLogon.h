// One transport session (IXPLogon): the identity and status row it
// publishes, and SubmitMessage, which turns a message with FAX recipients
// into one mail to the gateway.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mapi/MapiSpi.h"
#include "transport/TransportProps.h"

namespace pelltrans {

class CXPMAPIStatus;

class CXPLogon : public mapi::IXPLogon {
 public:
  CXPLogon(void* instance, mapi::IMAPISupport* support, const TransportSettings& settings);

  mapi::HRESULT QueryInterface(const mapi::IID& iid, void** out) override;
  mapi::ULONG AddRef() override;
  mapi::ULONG Release() override;
  mapi::HRESULT AddressTypes(mapi::ULONG* flags, mapi::ULONG* cAddressTypes, char*** addressTypes,
                             mapi::ULONG* cUids, mapi::MAPIUID*** uids) override;
  mapi::HRESULT RegisterOptions(mapi::ULONG* flags, mapi::ULONG* cOptions, void** options) override;
  mapi::HRESULT TransportNotify(mapi::ULONG* flags, void** value) override;
  mapi::HRESULT Idle(mapi::ULONG flags) override;
  mapi::HRESULT TransportLogoff(mapi::ULONG flags) override;
  mapi::HRESULT SubmitMessage(mapi::ULONG flags, mapi::IMessage* message, mapi::ULONG* messageRef,
                              mapi::ULONG* returnParam) override;
  mapi::HRESULT EndMessage(mapi::ULONG messageRef, mapi::ULONG* flags) override;
  mapi::HRESULT Poll(mapi::ULONG* incoming) override;
  mapi::HRESULT StartMessage(mapi::ULONG flags, mapi::IMessage* message, mapi::ULONG* messageRef) override;
  mapi::HRESULT OpenStatusEntry(const mapi::IID* iid, mapi::ULONG flags, mapi::ULONG* objectType,
                                mapi::IMAPIStatus** status) override;
  mapi::HRESULT ValidateState(mapi::ULONG_PTR uiParam, mapi::ULONG flags) override;
  mapi::HRESULT FlushQueues(mapi::ULONG_PTR uiParam, mapi::ULONG cbTargetTransport, const void* targetTransport,
                            mapi::ULONG flags) override;

  // PR_SENDER_NAME, PR_SENDER_ENTRYID and PR_SENDER_SEARCH_KEY of the user.
  mapi::HRESULT SetIdentityProps();
  // Publishes the eight columns of the transport's status row.
  mapi::HRESULT InitializeStatusRow(mapi::ULONG flags);

  mapi::ULONG StatusCode();
  const mapi::SPropValue* Identity() const { return identity_; }
  std::string ServerHost();
  void SetServerHost(const std::string& host);
  mapi::IMAPISupport* Support() const { return support_; }
  bool FlushRequested() const { return flush_; }
  // The identity's search key: "FAX:" and the reply address in upper case,
  // with its terminating zero.
  static std::string SearchKey(const std::string& replyAddress);
  // The status object tells its logon when it goes.
  void StatusObjectGone(CXPMAPIStatus* status);

 private:
  struct Recipient {
    mapi::LONG rowId = -1;
    std::string displayName, address;
  };
  struct FailedRecipient {
    Recipient recipient;
    std::string why;
  };
  // Hands the FAX rows that did not go out back to the spooler, each with
  // its own reason.
  void ReportFailure(mapi::IMessage* message, const std::vector<FailedRecipient>& failed);

  ~CXPLogon() override;

  std::atomic<mapi::ULONG> refs_{1};
  void* instance_;
  mapi::IMAPISupport* support_;  // held, not owned
  mapi::ULONG status_ = 0x00900001;
  bool flush_ = false;
  CXPMAPIStatus* statusObject_ = nullptr;
  TransportSettings settings_;
  mapi::SPropValue* identity_ = nullptr;
  std::mutex mutex_;  // the status flags and the server host
};

}  // namespace pelltrans
