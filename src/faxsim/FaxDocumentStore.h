// Where faxsim keeps fax documents: beside the journal, under unique names
// "fax_XXXX.<ext>", each written atomically, plus a TIFF G3 copy named like
// the document with ".tif" when Ghostscript is installed and can read it.
#pragma once

#include <string>

namespace faxsim {

struct StoredDocument {
  std::string error;  // empty on success
  std::string path;   // the kept document
  std::string tiffPath;  // the TIFF G3 copy, empty when none was made
  int pages = 1;
  bool ok() const { return error.empty(); }
};

class FaxDocumentStore {
 public:
  explicit FaxDocumentStore(std::string directory) : directory_(std::move(directory)) {}

  // Keeps a copy of `sourcePath`. `format` is the MIME type when known; the
  // extension comes from it, else from `nameHint`'s extension, else ".prn".
  StoredDocument Keep(const std::string& sourcePath, const std::string& format, const std::string& nameHint);

  const std::string& Directory() const { return directory_; }
  // Off: documents are still renamed into place whole, but not synced (a
  // burst syncs once at its end).
  void SetSyncWrites(bool sync) { sync_ = sync; }

 private:
  std::string directory_;
  bool sync_ = true;
};

// The extension (with dot) for a stored document.
std::string DocumentExtension(const std::string& format, const std::string& nameHint);
// Pages of a document: page objects of a PDF, "%%Page:" comments of a
// PostScript file, else 1; never less than 1.
int CountPages(const std::string& bytes, const std::string& extension);
// Runs Ghostscript to write a TIFF G3 copy of a PDF or PostScript document
// next to it. Empty when no copy was made (no gs, other format, gs failed).
std::string MakeTiffCopy(const std::string& documentPath);

}  // namespace faxsim
