// What the dispatcher needs of the fax printer side: the hand-over of a
// document's fax number to the fax program, and the cover pages.
#pragma once

#include <string>

namespace dispatch {

class FaxPrinterControl {
 public:
  virtual ~FaxPrinterControl() = default;
  // Creates the fax program's hand-over keys when missing.
  virtual void EnsureHandOverKeys() = 0;
  // Announces the number the print job of `path` must be sent to.
  virtual void SetFaxNumberForDocument(const std::string& path, const std::string& number) = 0;
  // Re-reads the cover page directory (before each mail).
  virtual void RebuildCoverPageList() = 0;
  // The sender's default cover page, or empty.
  virtual std::string CoverPageForSender(const std::string& sender) = 0;
  // The cover page named by the subject's first word, or empty.
  virtual std::string CoverPageFromSubject(const std::string& subject) = 0;
  // The cover page used when a user's own one is missing, or empty.
  virtual std::string DefaultCoverPage() { return {}; }
};

}  // namespace dispatch
