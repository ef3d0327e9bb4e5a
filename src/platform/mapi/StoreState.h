// What every object of one open store shares: the database and the ids that
// name the store.
#pragma once

#include <memory>
#include <string>

#include "platform/mapi/EntryIds.h"
#include "platform/mapi/StoreDatabase.h"

namespace mapi {

struct StoreState {
  std::shared_ptr<StoreDatabase> db;
  std::string storeEntryId;

  std::string EntryIdOf(ULONG objectType, int64_t id) const { return MakeObjectEntryId(db->StoreGuid(), objectType, id); }
};


}  // namespace mapi
