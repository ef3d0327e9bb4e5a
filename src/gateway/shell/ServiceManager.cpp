// See ServiceManager.h. The notify protocol is one datagram of
// newline-separated assignments to the socket named in $NOTIFY_SOCKET; a
// name beginning with '@' is in the abstract namespace.
#include "gateway/shell/ServiceManager.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace shell {

bool NotifyServiceManager(const std::string& state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || (name[0] != '/' && name[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t length = std::strlen(name);
  if (length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name, length);
  if (name[0] == '@') address.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  bool sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size) ==
              static_cast<ssize_t>(state.size());
  close(fd);
  return sent;
}

std::string JournalLevelPrefix(int level) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return "";
  struct stat info;
  if (fstat(STDERR_FILENO, &info) != 0) return "";
  // Inherited by a program whose stderr goes elsewhere, the variable must not count.
  std::string ours = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  return ours == stream ? "<" + std::to_string(level) + ">" : "";
}

}  // namespace shell
