// See FritzPrinterControl.h.
#include "gateway/dispatch/FritzPrinterControl.h"

#include <strings.h>

#include <filesystem>

#include "gateway/dispatch/FaxHandOver.h"
#include "gateway/shell/GatewaySettings.h"
#include "platform/sys/SysPaths.h"

namespace dispatch {

// `settings` is held by reference and must outlive this object; the cover pages are read from
// `coverPageDirectory`.
FritzPrinterControl::FritzPrinterControl(GatewaySettings& settings, std::string coverPageDirectory)
    : settings_(settings), coverPages_(std::move(coverPageDirectory)) {}

void FritzPrinterControl::EnsureHandOverKeys() { dispatch::EnsureHandOverKeys(); }

void FritzPrinterControl::SetFaxNumberForDocument(const std::string& path, const std::string& number) {
  // The extension list is read from the settings on each call, so a changed list applies to the
  // next document.
  dispatch::SetFaxNumberForDocument(path, number, settings_.extensions.Get());
}

void FritzPrinterControl::RebuildCoverPageList() { coverPages_.RebuildCoverPageList(); }

std::string FritzPrinterControl::CoverPageForSender(const std::string& sender) {
  // The fax user list is likewise taken from the settings on each call.
  return coverPages_.CoverPageForSender(sender, settings_.faxUsers.Get());
}

// The path is built without checking that the file exists.
std::string FritzPrinterControl::DefaultCoverPage() { return sys::JoinPath(coverPages_.Directory(), "fax.rtf"); }

std::string FritzPrinterControl::CoverPageFromSubject(const std::string& subject) {
  // An empty result from the cover page list means the subject named none, and that is passed on
  // unchanged.
  std::string chosen = coverPages_.CoverPageFromSubject(subject);
  if (chosen.empty()) return chosen;
  std::string word = std::filesystem::path(chosen).stem().string();
  // The file name without its extension is compared, ignoring case, with each known name. The
  // first match is returned as that name plus ".rtf" in the cover page directory, so "URGENT"
  // finds "Urgent.rtf". Without a match, the path as chosen is returned.
  for (const std::string& name : coverPages_.Names())
    if (::strcasecmp(name.c_str(), word.c_str()) == 0) return sys::JoinPath(coverPages_.Directory(), name + ".rtf");
  return chosen;
}

}  // namespace dispatch
