// Lines over TCP from a loopback peer that writes in awkward pieces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mail/ChildProcess.h"
#include "mail/CLineSocket.h"

namespace {

// Accepts one connection, writes each piece as its own send, then keeps the
// connection open until told to close.
class PiecewisePeer {
 public:
  PiecewisePeer(std::vector<std::string> pieces, bool closeAfter) {
    // BindLoopback gets port_ by reference and writes the bound port into it, so Port() can report
    // it to the client once construction returns.
    listener_ = testing_support::BindLoopback(SOCK_STREAM, port_);
    // Listening starts before the thread is created, so a client may connect at once: the
    // connection waits in the backlog of one until accept runs.
    listen(listener_, 1);
    // The pieces and the flag are captured by copy, so the thread keeps its own data even if the
    // caller's vectors go away.
    thread_ = std::thread([this, pieces, closeAfter] {
      const int fd = accept(listener_, nullptr, nullptr);
      // Each piece is its own send call; on loopback this usually makes the reader see separate
      // chunks, which splits lines at awkward places. MSG_NOSIGNAL turns a write to a closed
      // client into an error instead of SIGPIPE.
      for (const auto& p : pieces) send(fd, p.data(), p.size(), MSG_NOSIGNAL);
      if (!closeAfter) {
        char byte;
        // This recv blocks until the client closes or sends a byte, which keeps the stream open
        // with no further data for the time-out test.
        recv(fd, &byte, 1, 0);  // until the client goes away
      }
      close(fd);
    });
  }
  // The join waits for the peer thread to finish. A test must therefore connect, and with
  // closeAfter false it must also close its own side, or the destructor blocks.
  ~PiecewisePeer() {
    thread_.join();
    close(listener_);
  }
  std::string Port() const { return std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(CLineSocketTest, LinesAcrossChunksAndTheirEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {"whole lines", {"+OK ready\r\n", "+OK 2 320\r\n"}, {"+OK ready", "+OK 2 320"}},
      {"CR and LF split", {"+OK a\r", "\n+OK b\r\n"}, {"+OK a", "+OK b"}},
      {"byte by byte", {"2", "5", "0", " ", "o", "k", "\r", "\n"}, {"250 ok"}},
      {"two lines in one chunk", {"a\r\nb\r\n"}, {"a", "b"}},
      {"empty line", {"\r\n.\r\n"}, {"", "."}},
      {"last line without end at close", {"x\r\ntail"}, {"x", "tail"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer is built inside the loop, so each case gets a fresh listener and port, and the peer
    // is joined at the end of each iteration.
    PiecewisePeer peer(c.pieces, true);
    CLineSocket line;
    ASSERT_TRUE(line.Connect("127.0.0.1", peer.Port(), 2000));
    line.SetTimeout(5000);
    // The lines must come back in order and without their CR LF, whatever the chunking. In the "CR
    // and LF split" case, the CR ends one send and the LF starts the next.
    for (const auto& want : c.lines) {
      std::string got;
      ASSERT_EQ(0, line.ReadLine(got));
      EXPECT_EQ(want, got);
    }
    std::string extra;
    // All peers here close after writing. Once the expected lines are used up, the next read must
    // report kNoData and not an empty line; the "tail" case shows an unterminated last line is
    // still delivered before that.
    EXPECT_EQ(CLineSocket::kNoData, line.ReadLine(extra));
  }
}

TEST(CLineSocketTest, SilentPeerTimesOutAtTheLimit) {
  PiecewisePeer peer({"+OK partial"}, false);
  CLineSocket line;
  ASSERT_TRUE(line.Connect("127.0.0.1", peer.Port(), 2000));
  // SetTimeout returns the earlier limit: the 2000 given to Connect comes back as 2000000, a
  // factor of 1000 over the value passed in.
  EXPECT_EQ(2000000, line.SetTimeout(200));
  std::string got;
  // The peer sends "+OK partial" with no line end and then stays silent, so the read can only end
  // by the 200 limit.
  EXPECT_EQ(CLineSocket::kTimedOut, line.ReadLine(got));
  // Closing the client side ends the peer's blocking recv, so the peer destructor's join can
  // return.
  line.Socket().Close();
}

TEST(CLineSocketTest, RefusedConnectionReportsTheError) {
  CLineSocket line;
  // Port 1 on loopback: nothing listens there.
  EXPECT_FALSE(line.Connect("127.0.0.1", "1", 2000));
  // A refused connect must leave a nonzero error code to read afterwards, not just a false result.
  EXPECT_NE(0, line.LastError());
}

}  // namespace
