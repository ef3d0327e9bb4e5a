// See PrinterList.h.
#include "platform/print/PrinterList.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/sys/SysPaths.h"

namespace print {

std::string PrintersDirectory() {
  // A PELL_PRINTERS_DIR that is set but empty is ignored, so the default below the application
  // data directory applies.
  if (const char* forced = std::getenv("PELL_PRINTERS_DIR"); forced && *forced) return forced;
  return sys::JoinPath(sys::ApplicationDataDir(), "pellgate/printers");
}

std::vector<std::string> ListPrinterNames() {
  std::vector<std::string> names;
  std::error_code ec;
  // Any error ends the loop through ec, a missing printers directory included, so the list comes
  // back empty or partial instead of throwing.
  for (std::filesystem::directory_iterator it(PrintersDirectory(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace print
