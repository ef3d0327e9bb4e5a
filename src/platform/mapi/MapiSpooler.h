// The spooler: logs on to every transport provider of a profile, hands each
// message submitted in the Outbox to the transports responsible for its
// recipients' address types, moves what went out to Sent Items and puts a
// non-delivery report into the Inbox for every recipient that failed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/MapiSpi.h"

namespace mapi {

class ProviderLibrary;
class ProviderSupport;

struct RecipientOutcome {
  std::string displayName;
  std::string addressType;
  std::string address;
  bool delivered = false;
  std::string transport;  // the provider that took it
  std::string problem;    // why it failed
};

struct MessageOutcome {
  std::string subject;
  std::vector<RecipientOutcome> recipients;
  bool movedToSentItems = false;
  bool reportWritten = false;  // a non-delivery report went to the Inbox
  std::string problem;         // the message itself could not be handled
};

class MapiSpooler {
 public:
  explicit MapiSpooler(std::string profile);
  ~MapiSpooler();
  MapiSpooler(const MapiSpooler&) = delete;
  MapiSpooler& operator=(const MapiSpooler&) = delete;

  // Logs on to each transport of the profile. A transport that fails is left
  // out and named in `problems`; the result is S_OK when at least one
  // transport is logged on, MAPI_E_NOT_FOUND when the profile has none.
  HRESULT Logon(ULONG_PTR uiParam, ULONG flags, std::vector<std::string>& problems);
  // Sends every submitted message of the store's Outbox.
  HRESULT FlushOutbox(IMsgStore* store, std::vector<MessageOutcome>& outcomes);
  // Logs off every transport; their status rows leave the table.
  void Logoff();

  struct Transport {
    std::string display;
    std::string section;
    std::shared_ptr<ProviderLibrary> library;
    ProviderSupport* support = nullptr;
    IXPProvider* provider = nullptr;
    IXPLogon* logon = nullptr;
    std::vector<std::string> addressTypes;
  };
  const std::vector<Transport>& Transports() const { return transports_; }

 private:
  HRESULT LogonOne(const struct TransportSection& section, ULONG_PTR uiParam, ULONG flags, std::string& problem);
  MessageOutcome SendOne(IMsgStore* store, IMessage* message, const std::string& entryId);

  std::string profile_;
  std::vector<Transport> transports_;
  std::vector<std::string> logonProblems_;  // of the transports that could not log on
};

}  // namespace mapi
