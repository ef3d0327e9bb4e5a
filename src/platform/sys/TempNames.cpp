// See TempNames.h.
#include "platform/sys/TempNames.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "platform/sys/SysPaths.h"

namespace sys {
namespace {

// Seeded once per thread: a random_device read costs tens of microseconds
// (a hardware probe), and the SMTP server names one file per message.
unsigned RandomNumber() {
  thread_local std::mt19937 engine{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  return static_cast<unsigned>(engine());
}

}  // namespace

std::string CreateUniqueFile(const std::string& dir, const std::string& prefix,
                             const std::string& suffix) {
  static std::atomic<unsigned> counter{0};
  unsigned base = RandomNumber();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned unique = (base + counter.fetch_add(1)) & 0xFFFFu;
    char digits[16];
    // Widen after many collisions so a crowded directory still yields a name.
    if (attempt < 100)
      std::snprintf(digits, sizeof(digits), "%04X", unique);
    else
      std::snprintf(digits, sizeof(digits), "%08X", RandomNumber());
    std::string path = JoinPath(dir, prefix + digits + suffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace sys
