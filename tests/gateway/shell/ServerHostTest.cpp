// The line-protocol host over real loopback sockets, with a small echo
// protocol: segmenting, LF-only clients, pipelining, QUIT, peers that vanish,
// busy and idle limits, overlong lines, a port already in use.
#include "gateway/shell/ServerHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/un.h>

#include "gateway/shell/LineAssembler.h"
#include "support/LoopbackClient.h"

namespace {

using testing_support::LoopbackClient;

// Counts the EchoSession objects alive across every test. Tests wait on it to see that the host
// has destroyed a session, and Stop leaves it at 0 for the next test.
std::atomic<int> liveSessions{0};

// The echo protocol: each line is answered "got <line>", and QUIT marks the session finished and
// answers bye. SILENT produces no bytes at all. Lines over 64 bytes are answered with their length
// only, so the long-line test gets a short reply.
class EchoSession : public ProtocolSession {
 public:
  EchoSession() { ++liveSessions; }
  ~EchoSession() override { --liveSessions; }
  std::string Greeting() override { return "hello\r\n"; }
  std::string IdleTimeoutReply() override { return "timeout\r\n"; }
  std::string ProcessLine(const std::string& line) override {
    if (line == "QUIT") {
      SetFinished();
      return "bye\r\n";
    }
    if (line == "SILENT") return {};
    if (line.size() > 64) return "got " + std::to_string(line.size()) + " bytes\r\n";
    return "got " + line + "\r\n";
  }
};

// BusyReply is what a turned-away connection receives before it is closed.
class EchoServer : public ProtocolServer {
 public:
  std::string Name() const override { return "Echo Test"; }
  std::unique_ptr<ProtocolSession> CreateSession() override {
    return std::make_unique<EchoSession>();
  }
  std::string BusyReply() const override { return "busy\r\n"; }
};

// Waits (bounded) until the condition holds; false on time-out.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 5000) {
  // Loops with yield rather than sleeping, so a condition is noticed promptly. The deadline bounds
  // a test that would otherwise hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class ServerHostTest : public ::testing::Test {
 protected:
  // Applies the limits and installs an activity sink that appends under the mutex. It then starts
  // the host with this one server and reads the port it bound; 0 would mean the server did not
  // start. The trickling test calls this again after Stop.
  void StartHost(ConnectionLimits limits = {}) {
    server_.SetLimits(limits);
    host_.SetActivitySink([this](const std::string& line) {
      std::lock_guard lock(activityMutex_);
      activity_.push_back(line);
    });
    host_.Start({&server_});
    port_ = host_.BoundPort(server_);
    ASSERT_NE(port_, 0);
  }
  // Stop runs here even when a test has already stopped the host, so calling it twice must be
  // harmless.
  void TearDown() override { host_.Stop(); }

  EchoServer server_;
  ServerHost host_;
  int port_ = 0;
  std::mutex activityMutex_;
  std::vector<std::string> activity_;
};

TEST_F(ServerHostTest, GreetsAndAnswersOneLine) {
  StartHost();
  LoopbackClient client(port_);
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.WaitForSuffix("\r\n"), "hello\r\n");
  client.Send("PING\r\n");
  EXPECT_EQ(client.WaitForSuffix("\r\n"), "got PING\r\n");
}

// The 150 ms of silence shows that half a line gets no reply. The final 100 ms of silence shows
// that the completed line got exactly one reply.
TEST_F(ServerHostTest, LineSplitOverSegmentsGetsOneReply) {
  StartHost();
  LoopbackClient client(port_);
  client.WaitForSuffix("\r\n");
  client.Send("PI");
  EXPECT_EQ(client.ReceivedWithin(150), "");
  client.Send("NG\r\n");
  EXPECT_EQ(client.WaitForSuffix("\r\n"), "got PING\r\n");
  EXPECT_EQ(client.ReceivedWithin(100), "");
}

// LF alone does not end a line on this host, so only the CR sent later releases the reply.
TEST_F(ServerHostTest, LfOnlyClientGetsNoReplyUntilCr) {
  StartHost();
  LoopbackClient client(port_);
  client.WaitForSuffix("\r\n");
  client.Send("PING\n");
  EXPECT_EQ(client.ReceivedWithin(150), "");
  client.Send("\r");
  EXPECT_EQ(client.WaitForSuffix("\r\n"), "got PING\r\n");
}

// SILENT writes nothing, so the replies are exactly A then B, in the order they were sent.
TEST_F(ServerHostTest, TwoLinesInOneSegmentAnsweredInOrder) {
  StartHost();
  LoopbackClient client(port_);
  client.WaitForSuffix("\r\n");
  client.Send("A\r\nSILENT\r\nB\r\n");
  EXPECT_EQ(client.WaitForSuffix("got B\r\n"), "got A\r\ngot B\r\n");
}

// The PING pipelined after QUIT in the same segment gets no reply, because the host closes after
// bye. The session is destroyed afterwards.
TEST_F(ServerHostTest, QuitReplyArrivesBeforeClose) {
  StartHost();
  LoopbackClient client(port_);
  client.WaitForSuffix("\r\n");
  client.Send("QUIT\r\nPING\r\n");
  EXPECT_EQ(client.WaitForClose(), "bye\r\n");
  EXPECT_TRUE(client.PeerClosed());
  EXPECT_TRUE(WaitUntil([] { return liveSessions == 0; }));
}

// Leaving the block destroys the client, closing its socket in the middle of a line. The host must
// notice this and destroy the session without waiting for the idle timeout.
TEST_F(ServerHostTest, PeerThatDisconnectsEndsItsSessionAtOnce) {
  StartHost();
  {
    LoopbackClient client(port_);
    client.WaitForSuffix("\r\n");
    client.Send("HALF A LI");
    EXPECT_EQ(liveSessions, 1);
  }
  EXPECT_TRUE(WaitUntil([] { return liveSessions == 0; }));
}

// A line of kMaxLineLength bytes plus CR LF is answered with its length, 65536. One byte more
// without an ending makes the host send its own 500 reply and close.
TEST_F(ServerHostTest, LongLineKeptWholeOverlongLineRefusedAndClosed) {
  StartHost();
  LoopbackClient client(port_);
  client.WaitForSuffix("\r\n");
  client.Send(std::string(LineAssembler::kMaxLineLength, 'x') + "\r\n");
  EXPECT_EQ(client.WaitForSuffix("\r\n"), "got 65536 bytes\r\n");
  client.Send(std::string(LineAssembler::kMaxLineLength + 1, 'y'));
  EXPECT_EQ(client.WaitForClose(), "500 Line too long\r\n");
  EXPECT_TRUE(client.PeerClosed());
}

// With maxConnections at 2, the third connection gets the busy reply and a close. Once the first
// client quits and the count drops to 1, a fourth connection is greeted again.
TEST_F(ServerHostTest, ConnectionsBeyondTheLimitAreTurnedAway) {
  StartHost({/*maxConnections=*/2, /*idleTimeoutSeconds=*/300});
  LoopbackClient first(port_), second(port_);
  EXPECT_EQ(first.WaitForSuffix("\r\n"), "hello\r\n");
  EXPECT_EQ(second.WaitForSuffix("\r\n"), "hello\r\n");
  LoopbackClient third(port_);
  EXPECT_EQ(third.WaitForClose(), "busy\r\n");
  first.Send("QUIT\r\n");
  first.WaitForClose();
  ASSERT_TRUE(WaitUntil([] { return liveSessions == 1; }));
  LoopbackClient fourth(port_);
  EXPECT_EQ(fourth.WaitForSuffix("\r\n"), "hello\r\n");
}

// An idle limit of 1 second with no line sent: the client sees the greeting, then the timeout
// reply, then the close, all well within the 5 seconds allowed.
TEST_F(ServerHostTest, SilentConnectionTimesOut) {
  StartHost({100, /*idleTimeoutSeconds=*/1});
  LoopbackClient client(port_);
  EXPECT_EQ(client.WaitForClose(5000), "hello\r\ntimeout\r\n");
  EXPECT_TRUE(client.PeerClosed());
}

// One host must not take every slot: its own limit turns it away while
// another address is still served.
TEST_F(ServerHostTest, ConnectionsPerAddressAreLimited) {
  ConnectionLimits limits;
  limits.maxPerAddress = 2;
  StartHost(limits);
  LoopbackClient first(port_), second(port_);
  EXPECT_EQ(first.WaitForSuffix("\r\n"), "hello\r\n");
  EXPECT_EQ(second.WaitForSuffix("\r\n"), "hello\r\n");
  LoopbackClient third(port_);
  EXPECT_EQ(third.WaitForClose(), "busy\r\n");
  LoopbackClient elsewhere(port_, "127.0.0.2");
  EXPECT_EQ(elsewhere.WaitForSuffix("\r\n"), "hello\r\n");
  first.Send("QUIT\r\n");
  first.WaitForClose();
  ASSERT_TRUE(WaitUntil([] { return liveSessions == 2; }));
  LoopbackClient again(port_);
  EXPECT_EQ(again.WaitForSuffix("\r\n"), "hello\r\n");
}

// Slow peers that keep sending something still lose their slot: a line must
// be whole in time, and a session ends after its time whatever it does.
TEST_F(ServerHostTest, TricklingClientsAreClosed) {
  // Each case keeps the peer sending every 200 ms. The first case never completes a line; the
  // second completes lines but outlives its session limit of 1 second.
  const struct {
    const char* name;
    int idleTimeoutSeconds;
    int maxSessionSeconds;
    std::string piece;  // sent every 200 ms
  } cases[] = {
      {"one byte at a time, never a whole line", 1, 3600, "x"},
      {"whole lines, session too long", 300, 1, "NOOP\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionLimits limits;
    limits.idleTimeoutSeconds = c.idleTimeoutSeconds;
    limits.maxSessionSeconds = c.maxSessionSeconds;
    StartHost(limits);
    LoopbackClient client(port_);
    EXPECT_EQ(client.WaitForSuffix("\r\n"), "hello\r\n");
    auto start = std::chrono::steady_clock::now();
    int sent = 0;
    // Sends until the peer closes, a send fails, or 10 seconds pass; the 200 ms WaitForSuffix
    // mostly just paces the loop. At least 3 sends must happen before the close, and the close
    // must come within 5 seconds.
    while (!client.PeerClosed() && client.Send(c.piece) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      ++sent;
      client.WaitForSuffix("timeout\r\n", 200);  // the trickler's pace
    }
    EXPECT_TRUE(client.PeerClosed());
    EXPECT_GE(sent, 3) << "bytes kept coming before the close";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Stopping here lets the next case call StartHost again on a stopped host.
    host_.Stop();
  }
}

// Stop itself must destroy any sessions still waiting for input, so the count is already 0 when it
// returns. It must also close their sockets and the listener, so a late connect fails.
TEST_F(ServerHostTest, StopEndsBlockedConnections) {
  StartHost();
  LoopbackClient client(port_);
  client.WaitForSuffix("\r\n");
  host_.Stop();
  EXPECT_EQ(liveSessions, 0);
  client.WaitForClose(2000);
  EXPECT_TRUE(client.PeerClosed());
  LoopbackClient late(port_);
  EXPECT_FALSE(late.Connected());
}

// Binds a datagram socket in a fresh temporary directory and points PELL_TRACE_SOCKET at it, so
// trace records land here. The destructor unsets the variable and removes the socket and the
// directory.
class TraceCatcher {
 public:
  TraceCatcher() {
    char dir[] = "/tmp/hosttraceXXXXXX";
    dir_ = mkdtemp(dir);
    path_ = dir_ + "/trace.sock";
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    setenv("PELL_TRACE_SOCKET", path_.c_str(), 1);
  }
  ~TraceCatcher() {
    unsetenv("PELL_TRACE_SOCKET");
    close(fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Texts of the trace records received so far (waits briefly for the first).
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    pollfd waiter{fd_, POLLIN, 0};
    // The first poll waits up to 2 seconds; after that, only records already queued are read. The
    // first 4 bytes of each record are skipped as a header, and a record of 4 bytes or fewer stops
    // the reading.
    while (poll(&waiter, 1, lines.empty() ? 2000 : 0) == 1) {
      char buffer[1024];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 4) break;
      lines.emplace_back(buffer + 4);
    }
    return lines;
  }

 private:
  std::string dir_, path_;
  int fd_;
};

TEST_F(ServerHostTest, PortInUseIsReportedAndOthersStillStart) {
  // Binding port 0 on any address lets the kernel pick a free port. getsockname reads that port
  // back, so the blocked server can be given a port that is certainly taken.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  int busyPort = ntohs(address.sin_port);

  TraceCatcher trace;
  EchoServer blocked;
  ASSERT_TRUE(blocked.SetOption("PORT", std::to_string(busyPort)));
  host_.SetActivitySink([this](const std::string& line) {
    std::lock_guard lock(activityMutex_);
    activity_.push_back(line);
  });
  // Start returns the lines for the servers that failed to open, and the same lines also go to the
  // activity sink.
  std::vector<std::string> failures = host_.Start({&blocked, &server_});

  EXPECT_EQ(host_.BoundPort(blocked), 0);
  ASSERT_EQ(activity_.size(), 1u);
  EXPECT_EQ(failures, activity_);  // the caller gets the same line to end its start with
  EXPECT_EQ(activity_[0].rfind("Port " + std::to_string(busyPort) + " could not be opened for Echo Test", 0), 0u)
      << activity_[0];
  std::vector<std::string> lines = trace.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "VELKOR: Echo Test on Port " + std::to_string(busyPort) + " ready"),
            lines.end());

  // One server failing must not keep the other from being served.
  int otherPort = host_.BoundPort(server_);
  ASSERT_NE(otherPort, 0);
  LoopbackClient client(otherPort);
  EXPECT_EQ(client.WaitForSuffix("\r\n"), "hello\r\n");
  close(holder);
}

// SetOption accepts the name in any case and only a decimal port in range. A refused value or an
// unknown name leaves the last accepted port in place, which is why the later rows still expect
// 110.
TEST(ProtocolServerTest, SetOptionTakesOnlyADecimalPort) {
  EchoServer server;
  const struct {
    const char* name;
    const char* value;
    bool accepted;
    int port;
  } cases[] = {
      {"port", "20025", true, 20025}, {"Port", "110", true, 110},  {"port", "x1", false, 110},
      {"port", "", false, 110},       {"port", "70000", false, 110}, {"host", "1", false, 110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_EQ(server.SetOption(c.name, c.value), c.accepted);
    EXPECT_EQ(server.Port(), c.port);
  }
}

// The two servers are never handed to StartAll, yet each gets its own nonzero port. StopAll then
// releases them, so BoundPort is 0 again.
TEST(ProtocolServerTest, StartAllServesEveryRegisteredServer) {
  EchoServer first, second;
  ServerHost::StartAll();
  int firstPort = ServerHost::Instance().BoundPort(first);
  int secondPort = ServerHost::Instance().BoundPort(second);
  ASSERT_NE(firstPort, 0);
  ASSERT_NE(secondPort, 0);
  EXPECT_NE(firstPort, secondPort);
  LoopbackClient client(secondPort);
  EXPECT_EQ(client.WaitForSuffix("\r\n"), "hello\r\n");
  ServerHost::StopAll();
  EXPECT_EQ(ServerHost::Instance().BoundPort(first), 0);
}

}  // namespace
