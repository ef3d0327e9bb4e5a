// Initialisation and logon: a session over one profile, with its
// message-store table, status table and OpenEntry across its stores.
#pragma once

#include "platform/mapi/MapiInterfaces.h"

namespace mapi {

HRESULT MAPIInitialize(void* init);
void MAPIUninitialize();
// `profileName` null or empty with MAPI_USE_DEFAULT logs on to the default
// profile. MAPI_E_LOGON_FAILED when the profile does not exist,
// MAPI_E_NOT_INITIALIZED before MAPIInitialize.
HRESULT MAPILogonEx(ULONG uiParam, const char* profileName, const char* password, ULONG flags,
                    IMAPISession** session);

}  // namespace mapi
