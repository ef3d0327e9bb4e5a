// One header line of a message, or one parameter of a part: a lower-case
// name and its unfolded value.
#pragma once

#include <string>

struct CMailHeader {
  std::string name;
  std::string value;

  bool operator==(const CMailHeader&) const = default;
};
