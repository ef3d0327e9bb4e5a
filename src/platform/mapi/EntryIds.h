// Entry identifiers. Long-term ids of store objects name the store by its
// GUID and the object by kind and number; store ids carry the database path,
// as the original's wrapped store ids carry the store file; one-off ids follow
// the published layout ([MS-OXCDATA] 2.2.5.1).
#pragma once

#include <cstdint>
#include <string>

#include "platform/mapi/MapiTypes.h"

namespace mapi {

// The provider UID of our message store in store entry ids and PR_MDB_PROVIDER.
extern const MAPIUID MUID_PELL_STORE;

std::string MakeObjectEntryId(const GUID& store, ULONG objectType, int64_t id);
bool ParseObjectEntryId(const void* bytes, ULONG size, GUID& store, ULONG& objectType, int64_t& id);

std::string MakeStoreEntryId(const GUID& store, const std::string& path);
bool ParseStoreEntryId(const void* bytes, ULONG size, GUID& store, std::string& path);

// CreateOneOff: MAPI_UNICODE in `flags` writes UTF-16 texts (given as UTF-8),
// MAPI_SEND_NO_RICH_INFO sets the no-rich-info bit.
HRESULT CreateOneOff(const std::string& displayName, const std::string& addressType, const std::string& address,
                     ULONG flags, ULONG* size, void** entryId);
struct OneOffAddress {
  std::string displayName;  // UTF-8 when the id was Unicode, else as stored
  std::string addressType;
  std::string address;
  bool unicode = false;
  bool noRichInfo = false;
};
// MAPI_E_INVALID_ENTRYID for anything that is not a whole one-off id.
HRESULT ParseOneOff(const void* bytes, ULONG size, OneOffAddress& out);

}  // namespace mapi
