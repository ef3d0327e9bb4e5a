// A message the user composes: recipients with their address types, subject,
// body (plain text or RTF) and attached files, written into the Outbox and
// submitted to the spooler.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/MapiInterfaces.h"

namespace mailclient {

struct RecipientSpec {
  std::string addressType;  // "FAX", "SMTP", as given
  std::string address;
  std::string displayName;
};

struct ComposedMessage {
  std::vector<RecipientSpec> recipients;
  std::string subject;  // UTF-8
  std::string body;     // UTF-8 text, or RTF when `bodyIsRtf`
  bool bodyIsRtf = false;
  std::vector<std::string> attachments;  // file paths
};

// "TYPE:ADDRESS" (the type before the first ':'); false with `problem`
// for a missing type or address.
bool ParseRecipient(const std::string& text, RecipientSpec& out, std::string& problem);

// Creates the message in the store's Outbox, saves and submits it. Nothing
// is left in the Outbox when a step fails (an unreadable attachment, say).
mapi::HRESULT SubmitToOutbox(mapi::IMsgStore* store, const ComposedMessage& message, std::string& problem);

// Submits again every message that waits in the Outbox unsubmitted (one no
// transport took when it was sent), so a flush sends what the Outbox holds.
// `problems` names each message that could not be submitted.
mapi::HRESULT SubmitWaitingInOutbox(mapi::IMsgStore* store, std::vector<std::string>& problems);

}  // namespace mailclient
