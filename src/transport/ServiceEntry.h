// The message-service entry point: install, configure, delete.
#pragma once

#include "platform/mapi/MapiSpi.h"

namespace pelltrans {

mapi::HRESULT ServiceEntryImpl(void* instance, mapi::IMAPISupport* support, mapi::ULONG_PTR uiParam,
                               mapi::ULONG flags, mapi::ULONG context, mapi::ULONG cValues,
                               mapi::SPropValue* values, mapi::IProviderAdmin* admin);

}  // namespace pelltrans
