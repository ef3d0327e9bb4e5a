// See ComputerName.h.
#include "platform/sys/ComputerName.h"

#include <climits>
#include <unistd.h>

namespace sys {

std::string ComputerName() {
  // One byte spare and zeroed, so the name stays terminated even if gethostname truncates it.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace sys
