// See TextPrintDriver.h.
#include "gateway/dispatch/TextPrintDriver.h"

#include <strings.h>

namespace dispatch {

bool TextPrintDriver::CanPrint(const std::string& path) const {
  if (path.size() < 4) return false;
  const char* tail = path.c_str() + path.size() - 4;
  return strcasecmp(tail, ".txt") == 0 || strcasecmp(tail, ".rtf") == 0;
}

int TextPrintDriver::Print(const std::string& printer, const std::string& path, const std::string& coverPage) {
  context_.messages.Activity("Printing file " + path + " to " + printer);
  if (!CanPrint(path)) return 1;
  if (!context_.printRichText) {
    context_.messages.Activity("No text rendering available: " + path + " not printed");
    return 1;
  }
  context_.printRichText(printer, path, coverPage);
  return 0;
}

}  // namespace dispatch
