// The printers of the built-in print queue: each printer is a directory
// below PrintersDirectory() holding its settings file and its jobs.
#pragma once

#include <string>
#include <vector>

namespace print {

// $XDG_DATA_HOME/pellgate/printers (PELL_PRINTERS_DIR overrides it).
std::string PrintersDirectory();

// Names of the local printers, sorted by name (byte order) so "the last one
// whose name begins with FRITZ" is well defined.
std::vector<std::string> ListPrinterNames();

}  // namespace print
