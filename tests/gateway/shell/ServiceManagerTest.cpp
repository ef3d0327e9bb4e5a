// Readiness datagrams reach the socket a service manager names (a path or
// an abstract name), and journal level prefixes appear only when stderr is
// the journal's own stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "gateway/shell/ServiceManager.h"
#include "support/TempDir.h"

namespace {

using shell::JournalLevelPrefix;
using shell::NotifyServiceManager;

// A datagram socket bound to `name` ('@' first: abstract), like systemd's.
class Listener {
 public:
  // A name starting with '@' gets a NUL as its first byte, which places it in the abstract
  // namespace. The address length counts only offsetof plus the name, so no trailing NULs become
  // part of an abstract name. The 5 second receive timeout keeps Receive from blocking forever.
  explicit Listener(const std::string& name) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path, name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    timeval wait{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Listener() { close(fd_); }
  bool Bound() const { return bound_; }
  std::string Receive() {
    char buffer[512];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    // A timeout or an error gives an empty string, which makes the test's comparison fail.
    return n > 0 ? std::string(buffer, std::size_t(n)) : "";
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(ServiceManager, NotifyReachesPathAndAbstractSockets) {
  testing_support::TempDir dir;
  // The listener is bound once to a path under the temp directory and once to an abstract name.
  // The abstract name carries the process id, so parallel runs do not share it.
  for (const std::string& name : {dir / "notify.sock", "@pelltest-notify-" + std::to_string(getpid())}) {
    SCOPED_TRACE(name);
    Listener manager(name);
    ASSERT_TRUE(manager.Bound());
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_TRUE(NotifyServiceManager("READY=1\nSTATUS=up"));
    EXPECT_EQ("READY=1\nSTATUS=up", manager.Receive());
  }
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
  } cases[] = {{"unset", nullptr}, {"relative name", "notify.sock"}, {"nobody listens", "/nonexistent/notify"}};
  // An unset variable, a relative name, and a path nobody listens on must each make
  // NotifyServiceManager return false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) ::setenv("NOTIFY_SOCKET", c.value, 1); else ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(NotifyServiceManager("READY=1"));
  }
  ::unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceManager, LevelPrefixOnlyOnTheJournalStream) {
  struct stat info;
  ASSERT_EQ(0, fstat(STDERR_FILENO, &info));
  // JOURNAL_STREAM holds device:inode. Built from stderr itself, it matches, so level 3 gets
  // "<3>"; any other pair gives no prefix.
  const std::string ours = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  struct Case {
    const char* name;
    const char* stream;  // nullptr: unset
    std::string prefix;
  } cases[] = {
      {"no journal", nullptr, ""},
      {"stderr is the journal", ours.c_str(), "<3>"},
      {"inherited, stderr elsewhere", "1:2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stream) ::setenv("JOURNAL_STREAM", c.stream, 1); else ::unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(c.prefix, JournalLevelPrefix(3));
  }
  ::unsetenv("JOURNAL_STREAM");
}

}  // namespace
