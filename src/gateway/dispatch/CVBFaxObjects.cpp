// See CVBFaxObjects.h.
#include "gateway/dispatch/CVBFaxObjects.h"

#include <strings.h>

namespace dispatch {

// Maps the three script names, in any case, to their fields; any other name gives nullptr.
std::string* CVBFaxObjects::Property(const std::string& name) {
  if (strcasecmp(name.c_str(), "FaxNumber") == 0) return &faxNumber_;
  if (strcasecmp(name.c_str(), "FileName") == 0) return &fileName_;
  if (strcasecmp(name.c_str(), "PrinterName") == 0) return &printerName_;
  return nullptr;
}

std::optional<std::string> CVBFaxObjects::GetProperty(const std::string& name) const {
  // Reuses the non-const lookup; the pointer is only read here.
  const std::string* value = const_cast<CVBFaxObjects*>(this)->Property(name);
  if (!value) return std::nullopt;
  return *value;
}

bool CVBFaxObjects::SetProperty(const std::string& name, const std::string& value) {
  std::string* target = Property(name);
  // An unknown name changes nothing and returns false.
  if (!target) return false;
  *target = value;
  return true;
}

}  // namespace dispatch
