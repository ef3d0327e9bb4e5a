// CUPS behind the PrintBackend interface: destinations from cupsGetDests,
// the default destination as the default printer (stored per user by
// cupsSetDests in ~/.cups/lpoptions), jobs by cupsPrintFile with the
// document name as the job title.
#include <cups/cups.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "platform/print/DocumentFormat.h"
#include "platform/print/PrintBackend.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "platform/sys/TempNames.h"

namespace print {
namespace {

// Owns a destination array from cupsGetDests.
class DestList {
 public:
  // cupsGetDests allocates the array and returns its length, and the destructor frees it. Each
  // method makes its own list, so it sees the current CUPS state.
  DestList() : count_(cupsGetDests(&dests_)) {}
  ~DestList() { cupsFreeDests(count_, dests_); }
  DestList(const DestList&) = delete;
  DestList& operator=(const DestList&) = delete;

  int count() const { return count_; }
  // The index must be below count(), because there is no bounds check.
  cups_dest_t* at(int i) const { return &dests_[i]; }
  // A null instance matches only the destination without an instance.
  cups_dest_t* Find(const std::string& name) const { return cupsGetDest(name.c_str(), nullptr, count_, dests_); }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_;
};

std::string Option(const cups_dest_t* dest, const char* name, const char* fallback) {
  const char* value = cupsGetOption(name, dest->num_options, dest->options);
  // An empty option value counts as missing, so the fallback is used.
  return value && *value ? value : fallback;
}

class CupsPrintBackend final : public PrintBackend {
 public:
  std::string Name() const override { return "cups"; }

  std::vector<std::string> PrinterNames() const override {
    DestList dests;
    std::vector<std::string> names;
    for (int i = 0; i < dests.count(); ++i) {
      // Instances are skipped, so each queue appears once under its plain name.
      if (!dests.at(i)->instance) names.push_back(dests.at(i)->name);
    }
    return names;
  }

  std::optional<PrinterInfo> OpenPrinter(const std::string& name) const override {
    DestList dests;
    const cups_dest_t* dest = dests.Find(name);
    if (!dest) return std::nullopt;
    PrinterInfo info;
    info.name = name;
    info.driverName = Option(dest, "printer-make-and-model", "CUPS");
    info.portName = Option(dest, "device-uri", "cups:");
    std::string media = Option(dest, "media", "A4");
    // Any media name containing "letter", such as "na_letter_8.5x11in", gives Letter. Every other
    // value gives A4.
    info.paper = media.find("letter") != std::string::npos || media == "Letter" ? "Letter" : "A4";
    return info;
  }

  std::string DefaultPrinter() const override {
    DestList dests;
    for (int i = 0; i < dests.count(); ++i) {
      // The first destination flagged as default wins, and none flagged gives an empty name.
      if (dests.at(i)->is_default) return dests.at(i)->name;
    }
    return {};
  }

  PrintResult SetDefaultPrinter(const std::string& name) override {
    DestList dests;
    if (!dests.Find(name)) return PrintResult::Failure("no CUPS printer named \"" + name + "\"");
    for (int i = 0; i < dests.count(); ++i) {
      cups_dest_t* d = dests.at(i);
      // Every other destination and every instance is cleared, so at most one entry carries the
      // default flag.
      d->is_default = (name == d->name && !d->instance) ? 1 : 0;
    }
    // at(0) is the start of the array. Find succeeded above, so the array has at least one entry.
    cupsSetDests(dests.count(), dests.at(0));  // reports nothing; the next read shows the result
    // A fresh DestList reads the stored state back, so this checks what CUPS actually kept.
    if (DefaultPrinter() != name) return PrintResult::Failure("CUPS did not store the default printer");
    return PrintResult::Success();
  }

  PrintResult SubmitFile(const std::string& printer, const std::string& path,
                         const std::string& documentName) override {
    if (!OpenPrinter(printer)) return PrintResult::Failure("no CUPS printer named \"" + printer + "\"");
    // cupsPrintFile returns the new job id, or 0 when CUPS refused the job.
    int job = cupsPrintFile(printer.c_str(), path.c_str(), documentName.c_str(), 0, nullptr);
    if (job <= 0) return PrintResult::Failure(std::string("CUPS refused the job: ") + cupsLastErrorString());
    return PrintResult::Success(static_cast<uint64_t>(job));
  }

  PrintResult SubmitData(const std::string& printer, const std::string& data, const std::string& documentName,
                         const std::string&, const std::string&) override {
    // The original file name and format are not used: the data reaches CUPS only as a temporary
    // file passed to SubmitFile.
    std::string temp = sys::CreateUniqueFile(sys::TempDirectory(), "fax_", ".job");
    if (temp.empty()) return PrintResult::Failure("cannot create a temporary file for the job");
    PrintResult result;
    if (auto ec = sys::WriteFileAtomically(temp, data))
      result = PrintResult::Failure("cannot write the job: " + ec.message());
    else
      result = SubmitFile(printer, temp, documentName);
    ::unlink(temp.c_str());  // CUPS has its own copy once the job is accepted
    return result;
  }
};

}  // namespace

std::unique_ptr<PrintBackend> MakeCupsBackend() { return std::make_unique<CupsPrintBackend>(); }

}  // namespace print
