// One message store per fuzzing process, made on first use in a temporary
// directory, and a fresh unsaved message in it per input: the readers fill
// messages through the store's interfaces, as the gateway's do.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/mapi/MessageStore.h"

namespace fuzzsupport {

// Held for the whole run: reachable, so the leak check at exit does not
// take the one store for a leak.
inline mapi::IMsgStore* scratchStore = nullptr;

inline mapi::IMessage* NewScratchMessage() {
  static mapi::IMAPIFolder* root = [] {
    char pattern[] = "/tmp/fuzzstoreXXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    std::string path = std::string(pattern) + "/fuzz.store", problem;
    mapi::IMsgStore* store = nullptr;
    if (mapi::FAILED(mapi::CreateMessageStore(path, "fuzz", problem)) ||
        mapi::FAILED(mapi::OpenMessageStore(path, mapi::MAPI_BEST_ACCESS, &store, problem)))
      std::abort();
    scratchStore = store;
    mapi::IUnknown* unknown = nullptr;
    mapi::ULONG type = 0;
    if (mapi::FAILED(store->OpenEntry(0, nullptr, nullptr, mapi::MAPI_BEST_ACCESS, &type, &unknown))) std::abort();
    return static_cast<mapi::IMAPIFolder*>(unknown);
  }();
  mapi::IMessage* message = nullptr;
  if (mapi::FAILED(root->CreateMessage(nullptr, 0, &message))) std::abort();
  return message;
}

}  // namespace fuzzsupport
