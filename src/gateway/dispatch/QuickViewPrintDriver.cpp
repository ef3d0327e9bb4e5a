// See QuickViewPrintDriver.h.
#include "gateway/dispatch/QuickViewPrintDriver.h"

#include <strings.h>

#include "gateway/dispatch/ExtensionList.h"
#include "platform/print/PrintBackend.h"

namespace dispatch {

// Example: "/opt/qv/QVP.DLL" gives "/opt/qv/QVP32.EXE". In "/a.b/qvp" the only dot is in a
// directory name, so the result is "/a.b/qvp32.EXE".
std::string QuickViewProgramFromServer(const std::string& serverPath) {
  // Only a dot in the file name counts; one in a directory name is no extension.
  std::size_t slash = serverPath.find_last_of('/');
  std::size_t dot = serverPath.find_last_of('.');
  bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? serverPath.substr(0, dot) : serverPath) + "32.EXE";
}

// Without a registry reader, programPath_ stays empty and IsAvailable returns false.
QuickViewPrintDriver::QuickViewPrintDriver(const PrintDriverContext& context) : context_(context) {
  if (!context_.registry) return;
  // Tried as written, then with a leading backslash.
  for (const std::string& key : {std::string(kQuickViewPlusServerKey), "\\" + std::string(kQuickViewPlusServerKey)}) {
    RegistryDefaultValue found = context_.registry("HKEY_LOCAL_MACHINE", key);
    // A key that opens but has no default value, or an empty one, counts as not found, and the
    // next spelling is tried.
    if (found.opened && found.value && !found.value->empty()) {
      programPath_ = QuickViewProgramFromServer(*found.value);
      return;
    }
  }
}

bool QuickViewPrintDriver::CanPrint(const std::string& path) const {
  // The setting is read on every call, so changing QuickViewPlus takes effect without building a
  // new driver.
  if (!IsAvailable() || !context_.quickViewPlusEnabled || !context_.quickViewPlusEnabled()) return false;
  return strcasecmp(FileExtension(path).c_str(), "pdf") != 0;
}

int QuickViewPrintDriver::Print(const std::string& printer, const std::string& path, const std::string&) {
  print::PrintBackend& printSystem = *context_.printSystem;
  // The viewer prints to the default printer, so the target is made the default for the run and
  // the old default is put back afterwards. When there was no default before, the target stays the
  // default.
  std::string saved = printSystem.DefaultPrinter();
  printSystem.SetDefaultPrinter(printer);
  // Run blocks until the viewer exits.
  StartResult run = context_.programs.Run({programPath_, "-sprn", path});
  if (!saved.empty()) printSystem.SetDefaultPrinter(saved);
  if (!run.started) {
    context_.messages.Activity("Could not start " + programPath_ + " for " + path + ": " + run.error);
    return Failed(kNotPrinted, "the file viewer could not be started");
  }
  // Any exit code other than 0, including -1 for a signal, counts as not printed.
  return run.exitCode == 0 ? Done() : Failed(kNotPrinted, "the file viewer failed to print it");
}

}  // namespace dispatch
