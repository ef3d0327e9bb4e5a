// The words of the not-faxed notice in the sender's language: the reasons
// and document names the dispatch engine writes in English, in German for a
// German installation. A text without a translation (a print system's own
// message) stays as it is.
#pragma once

#include <string>

namespace dispatch {

// `language` is "de" or "en" (anything else counts as English).
std::string NoticeText(const std::string& english, const std::string& language);

}  // namespace dispatch
