// See GatewayEngines.h.
#include "gateway/dispatch/GatewayEngines.h"

#include <filesystem>

#include "gateway/dispatch/CoverPages.h"
#include "gateway/dispatch/RegistryDefaultValues.h"
#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/ProgramDirectory.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace dispatch {
namespace {

// Copies an installed default file the program directory does not have yet.
void SeedFile(const std::string& installed, const std::string& target) {
  // The error code keeps `exists` from throwing; on an error it reports false and copying goes
  // ahead. An existing target is never overwritten.
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) return;
  std::string content;
  // A non-zero result of ReadWholeFile is taken as a failed read, and then nothing is written.
  if (sys::ReadWholeFile(installed, content)) return;
  sys::WriteFileAtomically(target, content, 0644);
}

}  // namespace

// The member initialisers read the member `options_`, not the moved-from parameter; this works
// because `options_` is declared before `printerControl_` and `mailer_`.
GatewayEngines::GatewayEngines(GatewayEngineOptions options)
    : options_(std::move(options)),
      printerControl_(Settings(), CoverPageDirectory(options_.programDirectory)),
      mailer_(Settings(), options_.messages) {
  // Both directories must exist before the queue file is loaded and defaults are seeded into them.
  sys::EnsureDirectory(options_.dataDirectory);
  sys::EnsureDirectory(options_.programDirectory);
  std::string error;
  // A queue file that cannot be loaded is only reported; start-up goes on with whatever the queue
  // holds.
  if (!faxQueue_.Load(sys::JoinPath(options_.dataDirectory, "faxqueue.dat"), error))
    options_.messages.Notice("faxqueue.dat: " + error);

  SeedCoverPages(sys::JoinPath(options_.resourceDirectory, "frontpage"), CoverPageDirectory(options_.programDirectory));
  std::string commandTable = sys::JoinPath(options_.programDirectory, "printto.inf");
  SeedFile(sys::JoinPath(options_.resourceDirectory, "printto.inf"), commandTable);

  std::string backendNote;
  // The backend may leave a note, which is traced. Construction goes on in either case.
  printSystem_ = print::OpenPrintBackend(&backendNote);
  if (!backendNote.empty()) TraceLine("%s", backendNote.c_str());

  // The drivers get a plain pointer. `printSystem_` is declared before `drivers_` and
  // `dispatcher_`, so it is destroyed after them.
  driverContext_.printSystem = printSystem_.get();
  driverContext_.messages = options_.messages;
  driverContext_.registry = SystemRegistryReader();
  driverContext_.commandTablePath = commandTable;
  // These lambdas query the settings on every call, so a changed setting reaches the drivers
  // without rebuilding them.
  driverContext_.quickViewPlusEnabled = [] { return Settings().quickViewPlus.load() != 0; };
  driverContext_.extensions = [] { return Settings().extensions.Get(); };
  drivers_ = std::make_unique<PrintDriverList>(driverContext_);

  DispatcherEnvironment environment;
  environment.settings = &Settings();
  environment.faxQueue = &faxQueue_;
  // The dispatcher holds plain pointers to drivers that stay owned by `drivers_`.
  for (const auto& driver : drivers_->Drivers()) environment.drivers.push_back(driver.get());
  environment.printerControl = &printerControl_;
  environment.notifier = &mailer_;
  environment.messages = options_.messages;
  environment.statusLine = options_.statusLine;
  environment.setStatusLine = options_.setStatusLine;
  // Only the "Recipients" values are written back.
  environment.saveSettings = [] { Settings().SaveValues({"Recipients"}); };
  environment.language = LanguageOfEnvironment();  // the templates were seeded in it
  // An empty result means the printer is usable; a text names the trouble. The capture is the raw
  // backend pointer, which must outlive the dispatcher's use of it.
  environment.printerTrouble = [printSystem = printSystem_.get()](const std::string& printer) -> std::string {
    if (printer.empty()) return "No fax printer is set";
    if (!printSystem->OpenPrinter(printer)) return "Printer not found: " + printer;
    return {};
  };
  dispatcher_ = std::make_shared<FaxDispatcher>(std::move(environment));
}

bool GatewayEngines::QuickViewAvailable() const {
  // Find gives null when no driver of that name exists, which counts as not available.
  const PrintDriver* driver = drivers_->Find("quickview");
  return driver && driver->IsAvailable();
}

}  // namespace dispatch
