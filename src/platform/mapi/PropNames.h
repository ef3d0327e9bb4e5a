// Names of the property tags this system knows, for people reading a store.
#pragma once

#include <string>

#include "platform/mapi/MapiTypes.h"

namespace mapi {

// "PR_SUBJECT" for 0x0037001E; matches by id when the type differs; "" when unknown.
std::string PropTagName(ULONG tag);
// Accepts a name ("PR_SUBJECT" or "subject") or a hex tag ("0x0037001E").
bool PropTagFromName(const std::string& name, ULONG& tag);

}  // namespace mapi
