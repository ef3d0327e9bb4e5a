// One entry of the folder browser: a message store or a folder in one.
#pragma once

#include <string>

struct StoreFolder {
  std::string name;
  std::string storeId;  // entry id of the store, bytes
  std::string entryId;  // entry id of the folder (of the store's top for a store), bytes
  bool hasChildren = false;
};
