// Guesses the MIME type of a document for its job ticket or CUPS job: by the
// leading bytes first (PDF, PostScript, RTF, PNG, JPEG, TIFF), then by the
// extension; "application/octet-stream" when neither tells.
#pragma once

#include <string>

namespace print {

std::string GuessDocumentFormat(const std::string& fileName, const std::string& leadingBytes);

}  // namespace print
