// Interface identifiers and property-set GUIDs with their published values.
#pragma once

#include <string>

#include "platform/mapi/MapiTypes.h"

namespace mapi {

extern const IID IID_IUnknown;
extern const IID IID_IMAPIProp;
extern const IID IID_IMAPIContainer;
extern const IID IID_IMAPIFolder;
extern const IID IID_IMessage;
extern const IID IID_IAttachment;
extern const IID IID_IMsgStore;
extern const IID IID_IMAPITable;
extern const IID IID_IMAPISession;
extern const IID IID_IStream;
extern const IID IID_IMAPIStatus;
extern const GUID PS_PUBLIC_STRINGS;
extern const GUID PS_MAPI;
extern const GUID PSETID_Common;
extern const GUID PSETID_Address;
extern const GUID PS_INTERNET_HEADERS;
// The provider UID of one-off entry identifiers ([MS-OXCDATA] 2.2.5.1).
extern const MAPIUID MUID_ONE_OFF;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and back.
std::string GuidToText(const GUID& guid);
bool GuidFromText(const std::string& text, GUID& guid);
// The 16 bytes of a GUID as stored (little-endian fields).
std::string GuidBytes(const GUID& guid);
GUID GuidFromBytes(const uint8_t* bytes);
GUID NewGuid();

}  // namespace mapi
