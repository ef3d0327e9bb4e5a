// See ControlClient.h.
#include "gateway/shell/ControlClient.h"

#include <httplib.h>

#include "gateway/shell/WebAccess.h"
#include "gateway/shell/WebInterface.h"
#include "gateway/shell/WebSecret.h"

namespace shell {

// Returns before any connection is tried when the secret file cannot be read, so a user without
// access to it gets the read error instead of a refusal from the daemon.
std::string SendControlCommand(const std::string& command, const std::string& address, int port) {
  WebSecret secret = ReadWebSecret(WebSecretPath());
  if (!secret.error.empty()) return "cannot send " + command + ": " + secret.error;
  const std::string host = WebClientHost(address);
  httplib::Client client(host, port);
  // Both timeouts are in seconds: five to connect and fifteen for the daemon's answer.
  client.set_connection_timeout(5);
  client.set_read_timeout(15);
  httplib::Headers headers{{WebInterface::kActionHeader, "cli"}, {"Authorization", "Bearer " + secret.token}};
  std::string where = host + ":" + std::to_string(port);
  // The command travels in the path only; the body is empty.
  auto result = client.Post(("/api/" + command).c_str(), headers, "", "application/json");
  // No result means no HTTP answer came at all (refused, timed out), so the transport error is
  // reported instead of a status.
  if (!result) {
    return "no gateway answers on " + where + " (" + httplib::to_string(result.error()) + ")";
  }
  if (result->status != 200) {
    std::string reason = result->body;
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return "the gateway on " + where + " refused " + command + ": HTTP " + std::to_string(result->status) +
           (reason.empty() ? "" : " (" + reason + ")");
  }
  return "";
}

}  // namespace shell
