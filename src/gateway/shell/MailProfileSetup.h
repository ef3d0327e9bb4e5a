// The gateway's first start makes the mail-store profile it logs on to, so a
// fresh installation runs without any set-up.
#pragma once

namespace shell {
class GatewayMainWindow;
class TextTable;
}

// Creates the default profile with one default store when no profile exists;
// says so in the activity list, and a failure as a notice on the page.
void EnsureMailProfile(shell::GatewayMainWindow& window, const shell::TextTable& texts);
