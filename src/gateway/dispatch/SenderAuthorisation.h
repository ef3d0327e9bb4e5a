// Who may send faxes by mail: the senders in the fax user list. Unknown
// senders are added automatically when the administrator asked for that.
#pragma once

#include <functional>
#include <string>

class GatewaySettings;

// True when the lower-cased sender equals the lower-cased text of some user
// entry up to its first ':'. Otherwise, with AllRecipients set, appends
// "<sender>:" to the list, calls `saveSettings` and returns true.
bool IsSenderAllowed(const std::string& sender, GatewaySettings& settings,
                     const std::function<void()>& saveSettings);
