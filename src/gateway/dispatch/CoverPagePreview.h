// A cover page as the fax would show it, for the front pages page: the RTF
// file laid out by the same reader and page layout as a printed fax, into a
// PDF kept in memory. Not a print job; nothing reaches the print system.
#pragma once

#include <string>

namespace dispatch {

enum class PreviewFormat { kPdf, kPng };

// The front page at `rtfPath` on A4 paper with the printed fax's one-inch
// margins: every page as a PDF, or the first page as a PNG at 96 dpi. Empty
// with `error` set when the file cannot be read or rendered.
std::string RenderCoverPagePreview(const std::string& rtfPath, PreviewFormat format, std::string& error);

}  // namespace dispatch
