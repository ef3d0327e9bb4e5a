// The print system as the gateway sees it: printers, the user's default
// printer and job submission. Two realisations: the built-in queue (default)
// and CUPS; OpenPrintBackend() picks one by the "backend" setting.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/print/PrintResult.h"
#include "platform/print/PrinterInfo.h"

namespace print {

class PrintBackend {
 public:
  virtual ~PrintBackend() = default;

  virtual std::string Name() const = 0;  // "builtin" or "cups"
  virtual std::vector<std::string> PrinterNames() const = 0;
  // Opening a printer by name; nullopt when there is none of that name.
  virtual std::optional<PrinterInfo> OpenPrinter(const std::string& name) const = 0;
  virtual std::string DefaultPrinter() const = 0;  // empty when none
  virtual PrintResult SetDefaultPrinter(const std::string& name) = 0;

  // Submits a file as it is; the job title is `documentName` and the job
  // keeps the file's name.
  virtual PrintResult SubmitFile(const std::string& printer, const std::string& path,
                                 const std::string& documentName) = 0;
  // Submits bytes produced in memory (rendered pages).
  virtual PrintResult SubmitData(const std::string& printer, const std::string& data,
                                 const std::string& documentName, const std::string& originalFileName,
                                 const std::string& format) = 0;
};

// The built-in queue below `root`.
std::unique_ptr<PrintBackend> MakeBuiltinBackend(const std::string& root);
// CUPS through libcups (the local scheduler or $CUPS_SERVER).
std::unique_ptr<PrintBackend> MakeCupsBackend();

// The configured backend: $PELL_PRINT_BACKEND, else "backend=" in
// <ConfigDir>/pellgate/print.conf, else "builtin" (over PrintersDirectory()).
// An unknown name falls back to the built-in queue and says so in `note`.
std::unique_ptr<PrintBackend> OpenPrintBackend(std::string* note = nullptr);
// Just the configured name, for messages and tests.
std::string ConfiguredBackendName();

}  // namespace print
