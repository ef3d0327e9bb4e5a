// Converts an office document or HTML page to PDF with LibreOffice in
// headless mode, in a scratch directory that lives as long as the result.
// The converter is $PELL_LIBREOFFICE, else "soffice" or "libreoffice" in PATH.
#pragma once

#include <memory>
#include <string>

namespace dispatch {

class ScratchDirectory {
 public:
  // A new private directory below the temporary directory; Path() is empty on failure.
  ScratchDirectory();
  ~ScratchDirectory();  // removes it with everything in it
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct ConversionResult {
  bool ok = false;
  bool converterMissing = false;  // LibreOffice is not installed
  bool passing = false;           // busy or no room: may work on a later try
  std::string pdfPath;            // the PDF (the file itself when it already is one)
  std::string error;              // names the file
  std::shared_ptr<ScratchDirectory> scratch;  // keeps pdfPath alive
};

// A conversion that takes longer than timeoutMs counts as a busy converter.
ConversionResult ConvertToPdf(const std::string& path, int timeoutMs = 300000);

// The converter program that would be used, or empty when none is installed.
std::string FindConverter();

}  // namespace dispatch
