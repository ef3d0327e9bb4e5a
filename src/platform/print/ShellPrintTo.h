// The shell's "printto" verb: hands a file to the named printer as a job
// titled with the file's name; the print system (its filters, or the fax
// program reading the built-in queue) deals with the format.
#pragma once

#include <string>

#include "platform/print/PrintBackend.h"

namespace print {

PrintResult ShellPrintTo(PrintBackend& backend, const std::string& path, const std::string& printer);
// Same, on the configured backend.
PrintResult ShellPrintTo(const std::string& path, const std::string& printer);

}  // namespace print
