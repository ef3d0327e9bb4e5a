// See PrintDriver.h.
#include <cerrno>
#include <cstring>

#include "gateway/dispatch/PrintDriver.h"

namespace dispatch {

bool IsPassingPrintFailure(const std::string& error) {
  // The print system's own words for a missing printer, a busy queue and a
  // full disk; anything else is about the document.
  for (const char* passing : {"Printer not found", "no printer named", "cannot lock the queue"}) {
    if (error.find(passing) != std::string::npos) return true;
  }
  for (int code : {ENOSPC, EDQUOT}) {
    if (error.find(std::strerror(code)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace dispatch
