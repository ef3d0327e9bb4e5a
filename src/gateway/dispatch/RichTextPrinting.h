// Prints a ".txt" or ".rtf" file to a printer by rendering it ourselves,
// merged into a cover page at "#text#" when one is given.
#pragma once

#include <string>

#include "gateway/dispatch/UserMessages.h"
#include "platform/print/FormatRange.h"
#include "platform/print/PrintBackend.h"
#include "platform/print/RichDocument.h"

namespace dispatch {

// The text to print: the cover page (read as RTF) with the document in place
// of its first "#text#" (any case), or the document alone when there is no
// cover. A cover without the marker stands alone. A document is read as RTF
// when its extension is "rtf" (any case), else as plain text. `ok` is false
// when nothing can be printed (no cover, and the document cannot be read).
struct MergedText {
  print::RichDocument document;
  bool ok = false;
  bool documentInserted = false;
};
MergedText MergeIntoCoverPage(const std::string& path, const std::string& cover);

// Replaces every "#pages#" by the number of pages the text takes in `area`.
void FillPageCount(print::RichDocument& text, const print::TwipsRect& area);

// Renders and submits the job under the file name part of `path`. A printer
// that cannot be opened is reported as "Failed to select custom printer" and
// the user's default printer is used; without one, "Printer not found" and
// nothing is printed. Both go to `messages` (an activity line and a notice;
// the worker never waits). Returns the print system's result.
print::PrintResult PrintRichText(print::PrintBackend& backend, const std::string& printer, const std::string& path,
                                 const std::string& cover, const UserMessages& messages);
// Same, on the configured print backend.
print::PrintResult PrintRichText(const std::string& printer, const std::string& path, const std::string& cover,
                                 const UserMessages& messages);

}  // namespace dispatch
