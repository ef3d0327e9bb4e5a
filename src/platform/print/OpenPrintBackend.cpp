// Chooses the print backend from the setting.
#include <cstdlib>
#include <sstream>

#include "platform/print/PrintBackend.h"
#include "platform/print/PrinterList.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"

namespace print {
namespace {

// Strips spaces, tabs and carriage returns from both ends. A line of only these gives an empty
// string.
std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

// A non-empty environment value wins outright. When reading the file reports failure, the answer
// is "builtin". Otherwise the last "backend=" line counts, and all other lines are ignored.
std::string ConfiguredBackendName() {
  if (const char* forced = std::getenv("PELL_PRINT_BACKEND"); forced && *forced) return forced;
  std::string text;
  if (sys::ReadWholeFile(sys::JoinPath(sys::ConfigDir(), "pellgate/print.conf"), text)) return "builtin";
  std::istringstream in(text);
  std::string line;
  std::string name = "builtin";
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos && Trim(line.substr(0, eq)) == "backend") name = Trim(line.substr(eq + 1));
  }
  return name;
}

// An empty value such as "backend=" is not "builtin" either, so it too falls back with a note.
std::unique_ptr<PrintBackend> OpenPrintBackend(std::string* note) {
  std::string name = ConfiguredBackendName();
  if (name == "cups") return MakeCupsBackend();
  if (name != "builtin" && note) *note = "unknown print backend \"" + name + "\", using the built-in queue";
  return MakeBuiltinBackend(PrintersDirectory());
}

}  // namespace print
