// The folders the spooler works with and moving a message between them,
// through the store's own interfaces.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/MapiInterfaces.h"

namespace mapi {

// Outbox and Sent Items are named by the store's properties; the Inbox is
// the folder of that name below the top of the information store.
HRESULT OpenOutbox(IMsgStore* store, IMAPIFolder** folder);
HRESULT OpenSentItems(IMsgStore* store, IMAPIFolder** folder);
HRESULT OpenInbox(IMsgStore* store, IMAPIFolder** folder);

// Copies properties (but those whose ids are in `excludedIds`), recipients
// and attachments of `message` into a new message of `target` and saves it.
// The source is left as it is; `copy`, when given, receives the new message.
HRESULT CopyMessageInto(IMessage* message, IMAPIFolder* target, const std::vector<ULONG>& excludedIds = {},
                        IMessage** copy = nullptr);

}  // namespace mapi
