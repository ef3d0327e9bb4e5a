// The dispatcher's view of the fax printer side, on the fax program's
// hand-over key and the cover pages of the "frontpage" folder.
#pragma once

#include <string>

#include "gateway/dispatch/CoverPages.h"
#include "gateway/dispatch/FaxPrinterControl.h"

class GatewaySettings;

namespace dispatch {

class FritzPrinterControl : public FaxPrinterControl {
 public:
  FritzPrinterControl(GatewaySettings& settings, std::string coverPageDirectory);

  void EnsureHandOverKeys() override;
  void SetFaxNumberForDocument(const std::string& path, const std::string& number) override;
  void RebuildCoverPageList() override;
  std::string CoverPageForSender(const std::string& sender) override;
  // The cover page file as it is named on disk: the subject's spelling of the
  // name would miss it on a case-sensitive file system.
  std::string CoverPageFromSubject(const std::string& subject) override;
  // "fax.rtf", the default fax user's front page.
  std::string DefaultCoverPage() override;

 private:
  GatewaySettings& settings_;
  CoverPages coverPages_;
};

}  // namespace dispatch
