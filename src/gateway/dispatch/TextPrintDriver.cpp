// See TextPrintDriver.h.
#include "gateway/dispatch/TextPrintDriver.h"

#include <strings.h>

#include "gateway/dispatch/RichTextPrinting.h"

namespace dispatch {

bool TextPrintDriver::CanPrint(const std::string& path) const {
  // A path shorter than four characters cannot carry the extension. The tail is the last four
  // characters, so "A.TXT" passes, and so does ".rtf" on its own.
  if (path.size() < 4) return false;
  const char* tail = path.c_str() + path.size() - 4;
  return strcasecmp(tail, ".txt") == 0 || strcasecmp(tail, ".rtf") == 0;
}

int TextPrintDriver::Print(const std::string& printer, const std::string& path, const std::string& coverPage) {
  context_.messages.Activity("Printing file " + path + " to " + printer);
  if (!CanPrint(path)) return Failed(kNotPrinted, "not a text or RTF file");
  // When the context supplies its own renderer, that renderer takes the job instead of
  // PrintRichText, and the driver reports the job as done.
  if (context_.printRichText) {
    context_.printRichText(printer, path, coverPage);
    return Done();
  }
  print::PrintResult printed = PrintRichText(*context_.printSystem, printer, path, coverPage, context_.messages);
  if (printed.ok) return Done();
  // Failures that IsPassingPrintFailure accepts become kPrintLater, so the job is tried again; any
  // other failure is kNotPrinted.
  return Failed(IsPassingPrintFailure(printed.error) ? kPrintLater : kNotPrinted, printed.error);
}

}  // namespace dispatch
