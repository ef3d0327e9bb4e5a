// One To or Cc recipient of a message, as taken from or written to its headers.
#pragma once

#include <cstdint>
#include <string>

struct CMailAddress {
  static constexpr int32_t kTo = 0;
  static constexpr int32_t kCc = 1;

  int32_t kind = kTo;
  std::string displayName;  // may be empty
  std::string address;      // may be empty

  bool operator==(const CMailAddress&) const = default;
};
