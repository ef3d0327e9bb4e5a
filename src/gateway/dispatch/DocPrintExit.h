// How pelldocprint tells the gateway what became of a document: its exit
// codes, and the variable through which the gateway names the print job.
#pragma once

namespace dispatch::docprint {

inline constexpr int kPrinted = 0;
inline constexpr int kFailed = 1;            // the document cannot be converted or printed
inline constexpr int kUsage = 2;
inline constexpr int kConverterMissing = 3;  // LibreOffice is not installed
inline constexpr int kTryLater = 4;          // printer missing, disk full, converter busy

// The document name the gateway handed the fax number over under; the job
// must carry exactly that name or the fax program finds no number.
inline constexpr const char* kDocumentNameVariable = "PELL_DOCUMENT_NAME";

}  // namespace dispatch::docprint
