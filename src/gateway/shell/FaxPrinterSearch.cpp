// See FaxPrinterSearch.h.
#include "gateway/shell/FaxPrinterSearch.h"

std::string FindFaxPrinter(const std::vector<std::string>& printerNames) {
  std::string found;
  for (const std::string& name : printerNames) {
    // Later matches replace earlier ones, so of "FRITZfax" and "FRITZfax2" in that order the
    // second is returned. A name shorter than five characters never matches.
    if (name.compare(0, 5, "FRITZ") == 0) found = name;
  }
  return found;
}

SettingsNotice NoFaxPrinterNotice() {
  // stopsStart and problem keep their defaults, so this notice is shown but the start goes on.
  return {120, "Velkor",
          "Drucker FRITZfax wurde nicht gefunden!\nWahrscheinlich ist kein FRITZfax installiert.",
          "No FRITZ fax printer found, probably FRIZ FAX is not installed."};
}
