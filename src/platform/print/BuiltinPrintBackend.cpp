// The built-in queue behind the PrintBackend interface.
#include <memory>

#include "platform/print/BuiltinQueue.h"
#include "platform/print/DocumentFormat.h"
#include "platform/print/PrintBackend.h"
#include "platform/sys/AtomicFile.h"

namespace print {
namespace {

class BuiltinPrintBackend final : public PrintBackend {
 public:
  explicit BuiltinPrintBackend(const std::string& root) : queue_(root) {}

  std::string Name() const override { return "builtin"; }
  std::vector<std::string> PrinterNames() const override { return queue_.PrinterNames(); }
  std::optional<PrinterInfo> OpenPrinter(const std::string& name) const override { return queue_.OpenPrinter(name); }
  std::string DefaultPrinter() const override { return queue_.DefaultPrinter(); }
  PrintResult SetDefaultPrinter(const std::string& name) override { return queue_.SetDefaultPrinter(name); }

  PrintResult SubmitFile(const std::string& printer, const std::string& path,
                         const std::string& documentName) override {
    std::string document;
    // A failed read returns a non-zero error code, which becomes the failure message; the whole
    // file is held in memory before it is queued.
    if (auto ec = sys::ReadWholeFile(path, document))
      return PrintResult::Failure("cannot read " + path + ": " + ec.message());
    // Only the first 8 bytes go to the format guess, which covers the longest signature it checks
    // (five bytes). The path also serves as the original file name, and Submit keeps only its last
    // component.
    return queue_.Submit(printer, document, documentName, path,
                         GuessDocumentFormat(path, document.substr(0, 8)));
  }

  PrintResult SubmitData(const std::string& printer, const std::string& data, const std::string& documentName,
                         const std::string& originalFileName, const std::string& format) override {
    // The caller gives the format here, so nothing is guessed, unlike SubmitFile.
    return queue_.Submit(printer, data, documentName, originalFileName, format);
  }

 private:
  BuiltinQueue queue_;
};

}  // namespace

// Each call makes a new backend over `root`. Backends and processes on the same root share one
// on-disk queue, and the lock file serialises their submissions.
std::unique_ptr<PrintBackend> MakeBuiltinBackend(const std::string& root) {
  return std::make_unique<BuiltinPrintBackend>(root);
}

}  // namespace print
