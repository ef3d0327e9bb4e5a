// A profile section as an object (IProfSect): the properties of one section
// of a profile, read when asked and written through at once, so a provider
// and profile administration in another process see the same values.
#pragma once

#include <string>

#include "platform/mapi/MapiSpi.h"

namespace mapi {

// Opens section `uid` (hex) of `profile`; MAPI_E_NOT_FOUND when it does not
// exist. Without MAPI_MODIFY the section refuses changes (MAPI_E_NO_ACCESS).
HRESULT OpenProfileSectionObject(const std::string& profile, const std::string& uid, ULONG flags,
                                 IProfSect** section);

// The 16 bytes a section's UID stands for and back (sections are named by
// the hex text of their UID).
std::string SectionUidText(const MAPIUID& uid);
bool SectionUidFromBytes(const std::string& bytes, std::string& uidText);

}  // namespace mapi
