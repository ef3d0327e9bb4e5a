// The trace channel as the viewer sees it: record layout, length limit, and a
// viewer that appears only after the first lines were sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include "trace/TraceLine.h"
#include "trace/LogSafeText.h"

namespace {

// Stands in for the viewer: a Unix datagram socket bound at the path the tests put into
// PELL_TRACE_SOCKET, so each trace record arrives as one whole datagram.
class FakeViewer {
 public:
  explicit FakeViewer(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and at most sizeof(sun_path) - 1 bytes are copied, so the last byte
    // stays a terminating NUL even for an overlong path.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path.c_str());
    // The socket file is unlinked just before, because bind fails on a path that already exists.
    EXPECT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  }
  ~FakeViewer() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // The next datagram, or nothing when none arrives within the wait.
  std::optional<std::string> Receive(int waitMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return std::nullopt;
    // The longest record sent here is 4 type bytes + "VELKOR: " (8) + 241 characters + NUL = 254
    // bytes.
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class TraceLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tracetestXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    dir_ = dir;
    path_ = dir_ + "/logscope.sock";
    ::setenv("PELL_TRACE_SOCKET", path_.c_str(), 1);
  }
  // rmdir removes only an empty directory; the socket file is already gone because each test's
  // FakeViewer unlinks it when it leaves scope, before TearDown runs.
  void TearDown() override {
    ::unsetenv("PELL_TRACE_SOCKET");
    ::rmdir(dir_.c_str());
  }
  std::string dir_;
  std::string path_;
};

// A record is a 4-byte type in host byte order, which must be 1000, then the text, then one NUL;
// "VELKOR: marker" makes 4 + 14 + 1 = 19 bytes, and the substr keeps the middle 14.
std::string TextOf(const std::string& record) {
  uint32_t type = 0;
  std::memcpy(&type, record.data(), sizeof(type));
  EXPECT_EQ(1000u, type);
  EXPECT_EQ('\0', record.back()) << "text must carry its NUL";
  return record.substr(sizeof(uint32_t), record.size() - sizeof(uint32_t) - 1);
}

TEST_F(TraceLineTest, RecordCarriesTypeAndNulTerminatedPrefixedText) {
  FakeViewer viewer(path_);
  TraceLine("%s on Port %d ready", "Velkor SMTP Server", 20025);
  auto record = viewer.Receive();
  ASSERT_TRUE(record);
  EXPECT_EQ("VELKOR: Velkor SMTP Server on Port 20025 ready", TextOf(*record));
}

TEST_F(TraceLineTest, LengthLimitDropsWholeLines) {
  FakeViewer viewer(path_);
  // The limit applies to the formatted text: 241 characters pass, while 242 or more drop the whole
  // line rather than cutting it.
  struct Case { std::size_t length; bool sent; } cases[] = {{241, true}, {242, false}, {600, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TraceLine("%s", std::string(c.length, 'x').c_str());
    // When the long line is dropped, the next datagram is this marker, which tells a dropped line
    // apart from a late one.
    TraceLine("marker");
    auto next = viewer.Receive();
    ASSERT_TRUE(next);
    if (c.sent) {
      EXPECT_EQ(c.length + 8, TextOf(*next).size());
      next = viewer.Receive();
      ASSERT_TRUE(next);
    }
    EXPECT_EQ("VELKOR: marker", TextOf(*next));
  }
}

TEST_F(TraceLineTest, PeerTextCannotBreakTheLine) {
  FakeViewer viewer(path_);
  TraceLine("SMTP command %s", "MAIL FROM:<a@b>\r\nVELKOR: forged\x1b[2J");
  auto record = viewer.Receive();
  ASSERT_TRUE(record);
  // CR, LF and ESC become \xHH escapes, so the peer's text stays on one line and cannot start a
  // forged prefixed line.
  EXPECT_EQ("VELKOR: SMTP command MAIL FROM:<a@b>\\x0D\\x0AVELKOR: forged\\x1B[2J", TextOf(*record));
}

// The backslash is doubled so that an escape in the output is never confused with input text;
// two-byte C1 controls are escaped byte by byte, while other high bytes pass unchanged.
TEST(LogSafeTextTest, EscapesControlsAndKeepsTheRest) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "Fax an 0301234567.pdf", "Fax an 0301234567.pdf"},
      {"line breaks", "a\r\nb\nc", "a\\x0D\\x0Ab\\x0Ac"},
      {"escape sequence", "\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"tab", "a\tb", "a\\x09b"},
      {"backslash doubled", "C:\\x0A", "C:\\\\x0A"},
      {"UTF-8 C1 control", "a\xc2\x9b" "31m", "a\\xC2\\x9B31m"},
      {"UTF-8 letters kept", "Gr\xc3\xbc\xc3\x9f" "e \xc2\xa0x", "Gr\xc3\xbc\xc3\x9f" "e \xc2\xa0x"},
      {"Latin-1 letters kept", "Gr\xfc\xdf" "e", "Gr\xfc\xdf" "e"},
      {"lone C2 at the end", "a\xc2", "a\xc2"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogSafeText(c.in), c.out);
  }
}

TEST_F(TraceLineTest, ViewerStartedLaterGetsTheNextLine) {
  // Sent while no socket is bound: the call must return, and this line is lost rather than
  // delivered later.
  TraceLine("nobody listens");
  FakeViewer viewer(path_);
  TraceLine("now someone does");
  auto record = viewer.Receive();
  ASSERT_TRUE(record);
  EXPECT_EQ("VELKOR: now someone does", TextOf(*record));
}

TEST_F(TraceLineTest, LevelFormIgnoresTheLevel) {
  FakeViewer viewer(path_);
  TraceLine(1, "level %d", 7);
  auto record = viewer.Receive();
  ASSERT_TRUE(record);
  EXPECT_EQ("VELKOR: level 7", TextOf(*record));
}

}  // namespace
