// See ServerConnect.h.
#include "viewer/ServerConnect.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace viewer {

// Both parts end in a NUL inside the string. For example, path "a" gives 19 bytes: the 16-byte
// name, NUL, "a", NUL.
std::string BuildServerLogRequest(const std::string& viewerPath) {
  std::string request = "WM_BRIMSERVERLOG";
  request.push_back('\0');
  request += viewerPath;
  request.push_back('\0');
  return request;
}

// One unbound datagram socket sends to each status socket in turn, skipping paths too long for
// sun_path. Sends never block or raise SIGPIPE. The first send that succeeds names the server; a
// failed socket call yields an empty result.
std::string ConnectToServer(const std::string& directory, const std::string& viewerPath) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string request = BuildServerLogRequest(viewerPath);
  std::string asked;
  for (const char* name : kStatusSocketNames) {
    std::string path = directory + "/" + name;
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) continue;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::sendto(fd, request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) >= 0) {
      asked = name;
      break;
    }
  }
  ::close(fd);
  return asked;
}

}  // namespace viewer
