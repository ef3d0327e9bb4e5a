// The command-line side of the web interface's commands: `pellgate
// --import-now` and friends post the command to the daemon that runs already,
// with the web secret read from the secret file, as only the gateway's owner
// can.
#pragma once

#include <string>

namespace shell {

// Posts "/api/<command>" ("import-now", "delete-log", "quit") to the daemon at
// address:port. Empty string on success, else what went wrong, for the user.
std::string SendControlCommand(const std::string& command, const std::string& address, int port);

}  // namespace shell
