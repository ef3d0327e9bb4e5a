// See ControlClient.h.
#include "gateway/shell/ControlClient.h"

#include <httplib.h>

#include "gateway/shell/WebInterface.h"

namespace shell {

std::string SendControlCommand(const std::string& command, const std::string& address, int port) {
  httplib::Client client(address, port);
  client.set_connection_timeout(5);
  client.set_read_timeout(15);
  httplib::Headers headers{{WebInterface::kActionHeader, "cli"}};
  std::string where = address + ":" + std::to_string(port);
  auto result = client.Post(("/api/" + command).c_str(), headers, "", "application/json");
  if (!result) {
    return "no gateway answers on " + where + " (" + httplib::to_string(result.error()) + ")";
  }
  if (result->status != 200) {
    return "the gateway on " + where + " refused " + command + ": HTTP " + std::to_string(result->status);
  }
  return "";
}

}  // namespace shell
