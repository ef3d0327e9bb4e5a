// The web interface's secret: a random token in a file only the gateway's
// owner can read. Whoever can read it may use the web interface and the
// control commands; any other local user, who can reach a loopback port just
// as well, cannot. Not a password store: the token is made, never chosen.
#pragma once

#include <string>
#include <string_view>

namespace shell {

struct WebSecret {
  std::string token;  // empty when `error` is set
  std::string error;  // one line for the user
};

// $XDG_CONFIG_HOME/pellgate/web-secret.
std::string WebSecretPath();

// The token stored at `path`; a file that is missing, unreadable, malformed
// or readable by anyone but its owner gives an error naming the path.
WebSecret ReadWebSecret(const std::string& path);

// As ReadWebSecret, but makes a new token (mode 0600, written whole before
// it gets its name) when there is none, or when the stored one is malformed
// or was open to other users: such a token may be known to them. Two callers
// at once end up with the same token.
WebSecret LoadOrCreateWebSecret(const std::string& path);

// Compares in time independent of where the texts differ, so a caller
// cannot guess the token byte by byte from the answer times.
bool SameSecret(std::string_view given, std::string_view stored);

}  // namespace shell
