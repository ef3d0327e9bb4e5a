// Opening and creating message stores: the entry points of the store
// provider. Everything else is reached through the returned IMsgStore.
#pragma once

#include <string>

#include "platform/mapi/MapiInterfaces.h"

namespace mapi {

// `problem` says in words why an open or create failed.
HRESULT OpenMessageStore(const std::string& path, ULONG flags, IMsgStore** store, std::string& problem);
HRESULT CreateMessageStore(const std::string& path, const std::string& displayName, std::string& problem);

}  // namespace mapi
