// See SenderAuthorisation.h.
#include "gateway/dispatch/SenderAuthorisation.h"

#include <algorithm>
#include <cctype>

#include "gateway/shell/GatewaySettings.h"

namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 0x7F valid input for
// std::tolower.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool IsSenderAllowed(const std::string& sender, GatewaySettings& settings,
                     const std::function<void()>& saveSettings) {
  std::string wanted = Lower(sender);
  auto users = settings.faxUsers.Snapshot();
  // An entry without ':' is compared whole, because find gives npos and substr then takes the
  // entire text.
  for (const std::string& entry : *users) {
    // The key is the e-mail field as stored, untrimmed.
    if (Lower(entry.substr(0, entry.find(':'))) == wanted) return true;
  }
  if (settings.allRecipients.load() == 0) return false;
  // The new list is the snapshot plus "<sender>:" in the sender's own case, set as a whole.
  std::vector<std::string> extended = *users;
  extended.push_back(sender + ":");
  settings.faxUsers.Set(std::move(extended));
  if (saveSettings) saveSettings();
  return true;
}
