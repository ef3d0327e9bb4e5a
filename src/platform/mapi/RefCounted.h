// Reference counting for the implementations of the object interfaces.
#pragma once

#include <atomic>

#include "platform/mapi/MapiInterfaces.h"

namespace mapi {

template <class Interface>
class RefCounted : public Interface {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace mapi
