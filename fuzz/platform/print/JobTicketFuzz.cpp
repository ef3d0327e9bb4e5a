// Job tickets and printer settings are files another process (or a person)
// may have written: any text must parse without harm, and what parses must
// be written and read back to the same facts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/print/JobTicket.h"
#include "platform/print/PrinterInfo.h"

namespace {

bool SameTicket(const print::JobTicket& a, const print::JobTicket& b) {
  return a.jobId == b.jobId && a.documentName == b.documentName && a.originalFileName == b.originalFileName &&
         a.user == b.user && a.submitted == b.submitted && a.format == b.format && a.size == b.size;
}

bool SamePrinter(const print::PrinterInfo& a, const print::PrinterInfo& b) {
  return a.name == b.name && a.driverName == b.driverName && a.portName == b.portName && a.dpi == b.dpi &&
         a.paper == b.paper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto ticket = print::ParseJobTicket(text)) {
    auto again = print::ParseJobTicket(print::FormatJobTicket(*ticket));
    if (!again || !SameTicket(*ticket, *again)) std::abort();
  }
  std::string error;
  print::PrinterInfo info = print::ParsePrinterSettings("FRITZfax", text, &error);
  if (print::ValidatePrinterInfo(info).empty()) {
    print::PrinterInfo again = print::ParsePrinterSettings("FRITZfax", print::FormatPrinterSettings(info));
    if (!SamePrinter(info, again)) std::abort();
  }
  return 0;
}
