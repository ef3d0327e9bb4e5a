// Talking to a service manager such as systemd without linking its library:
// readiness and reload notices over the $NOTIFY_SOCKET datagram socket, and
// the level prefix journald reads at the start of a line on stderr.
#pragma once

#include <string>

namespace shell {

// Sends `state` ("READY=1", "RELOADING=1", "STOPPING=1", "STATUS=...") to
// $NOTIFY_SOCKET. False when there is no such socket or sending failed; a
// gateway started by hand has none, which is fine.
bool NotifyServiceManager(const std::string& state);

// "<3>" for level 3 (error), "<4>" warning, "<6>" info, when stderr is the
// journal's stream ($JOURNAL_STREAM names its device and inode); else "".
std::string JournalLevelPrefix(int level);

}  // namespace shell
