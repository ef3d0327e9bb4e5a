// What the print drivers work with: the print system, the user's messages,
// the registry for command-table references and viewer detection, and the
// pieces of other parts of the dispatch engine they call on.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gateway/dispatch/PrintCommandTable.h"
#include "gateway/dispatch/ProgramStarter.h"
#include "gateway/dispatch/UserMessages.h"
#include "platform/script/ScriptEngine.h"

namespace print {
class PrintBackend;
}

namespace dispatch {

// Renders a ".txt" or ".rtf" file, merged into the cover page when one is
// given, as a job on the printer.
using RichTextPrinter =
    std::function<void(const std::string& printer, const std::string& path, const std::string& coverPage)>;

struct PrintDriverContext {
  print::PrintBackend* printSystem = nullptr;  // not owned; outlives the drivers
  UserMessages messages;
  RichTextPrinter printRichText;  // empty: the gateway's own rendering (PrintRichText)
  RegistryDefaultValueReader registry;
  std::string commandTablePath;                // the program directory's "printto.inf"
  std::function<bool()> quickViewPlusEnabled;  // the setting QuickViewPlus
  std::function<std::vector<std::string>()> extensions;  // the setting Extensions, for job names
  script::ScriptLimits scriptLimits;
  ProgramStarter programs;
  // How long a print command may run; one still running then is ended and
  // its document counts as not printed.
  int commandTimeoutMs = 360000;
};

}  // namespace dispatch
