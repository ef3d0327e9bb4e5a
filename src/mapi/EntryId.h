// An owned copy of an entry identifier taken from a binary property value.
#pragma once

#include <string>

#include "platform/mapi/MapiTypes.h"

class EntryId {
 public:
  EntryId() = default;
  // A value of any type other than PT_BINARY gives an empty identifier.
  explicit EntryId(const mapi::SPropValue* value);
  EntryId(const void* bytes, mapi::ULONG size);

  bool Empty() const { return bytes_.empty(); }
  mapi::ULONG Size() const { return static_cast<mapi::ULONG>(bytes_.size()); }
  const void* Data() const { return bytes_.data(); }
  const std::string& Bytes() const { return bytes_; }
  std::string Hex() const;

 private:
  std::string bytes_;
};
