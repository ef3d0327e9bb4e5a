// A cover page as the fax would show it, for the front pages page: the RTF
// file laid out by the same reader and page layout as a printed fax, into a
// PDF kept in memory. Not a print job; nothing reaches the print system.
#pragma once

#include <string>

namespace dispatch {

// The PDF of the front page at `rtfPath` on A4 paper with the printed fax's
// one-inch margins; empty with `error` set when the file cannot be read.
std::string RenderCoverPagePreview(const std::string& rtfPath, std::string& error);

}  // namespace dispatch
