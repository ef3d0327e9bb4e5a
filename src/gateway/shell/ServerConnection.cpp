// See ServerConnection.h.
#include "gateway/shell/ServerConnection.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "trace/TraceLine.h"

namespace {
constexpr std::size_t kReceiveSize = 16 * 1024;
}

ServerConnection::ServerConnection(int fd, std::unique_ptr<ProtocolSession> session,
                                   const ConnectionLimits& limits, std::shared_ptr<tls::TlsContext> tls,
                                   bool implicitTls, std::function<void()> onEnded)
    : fd_(fd),
      session_(std::move(session)),
      limits_(limits),
      tlsContext_(std::move(tls)),
      implicitTls_(implicitTls),
      onEnded_(std::move(onEnded)) {}

// Stop() comes first so that a thread blocked in poll or recv wakes and the join can finish. The
// socket is closed last; if Run already closed it, fd_ is -1 and CloseSocket does nothing.
ServerConnection::~ServerConnection() {
  Stop();
  if (thread_.joinable()) thread_.join();
  CloseSocket();
}

// With an idle limit, SO_SNDTIMEO makes a send that makes no progress for that many seconds fail,
// and Send then returns false.
void ServerConnection::Start() {
  if (limits_.idleTimeoutSeconds > 0) {
    // A peer that never reads must not pin the thread either.
    timeval timeout{limits_.idleTimeoutSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  // The thread uses this object; the destructor joins it, so the object outlives the thread.
  thread_ = std::thread([this] { Run(); });
}

// This uses shutdown, not close: the descriptor stays open for the serving thread, so its number
// cannot be reused under it. The lock keeps this from touching a descriptor that CloseSocket has
// just closed.
void ServerConnection::Stop() {
  stop_ = true;
  std::lock_guard lock(socketMutex_);
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

// TLS is shut down before the socket closes because the close notice needs the socket. ended_ is
// set before onEnded_ runs; a reaper that sees it destroys this object, and the destructor's join
// waits for onEnded_ to return.
void ServerConnection::Run() {
  try {
    Serve();
  } catch (const std::exception& e) {
    TraceLine("Fatal error in ServerConnection::Run: %s", e.what());
  }
  if (tls_) tls_->Shutdown();
  CloseSocket();
  // The session may hold a whole message; free it now, not when reaped.
  session_.reset();
  ended_ = true;
  if (onEnded_) onEnded_();
}

bool ServerConnection::WaitReadable(std::chrono::steady_clock::time_point lineStart,
                                    std::chrono::steady_clock::time_point sessionStart) {
  using std::chrono::seconds;
  // The deadline is the earlier of the line and session deadlines; with both limits at 0 it stays
  // at max and the wait has no end. Example: idle 300 s, session 3600 s, a line begun at session
  // age 3500 s gives min(3800, 3600), so 100 s are left.
  auto deadline = std::chrono::steady_clock::time_point::max();
  if (limits_.idleTimeoutSeconds > 0) deadline = lineStart + seconds(limits_.idleTimeoutSeconds);
  if (limits_.maxSessionSeconds > 0)
    deadline = std::min(deadline, sessionStart + seconds(limits_.maxSessionSeconds));
  // Decrypted bytes already held by the TLS stream never show up to poll on the raw socket, so
  // they count as readable now.
  if (tls_ && tls_->HasBuffered()) return true;
  while (!stop_) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd waiter{fd_, POLLIN, 0};
    // One extra millisecond keeps a truncated remainder from waking just before the deadline and
    // looping. The 60-second cap keeps the timeout within int range.
    int ready = poll(&waiter, 1, int(std::min<long long>(left + 1, 60 * 1000)));
    if (ready > 0) return true;
    // EINTR goes round the loop again and recomputes the time left.
    if (ready < 0 && errno != EINTR) return true;  // let recv() report it
  }
  // Reached only after Stop(): returning true sends the caller to Receive, which sees the
  // shut-down socket and ends Serve without the idle-timeout reply.
  return true;
}

bool ServerConnection::StartTls() {
  if (!tlsContext_) return false;
  // The handshake and every later TLS read block in OpenSSL: bound them.
  if (limits_.idleTimeoutSeconds > 0) {
    timeval timeout{limits_.idleTimeoutSeconds, 0};
    // SO_RCVTIMEO makes a TLS read that gets no data for the idle time fail instead of blocking
    // for ever.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  std::string error;
  tls_ = tls::TlsStream::Accept(*tlsContext_, fd_, error);
  if (!tls_) {
    TraceLine("TLS with %s failed: %s", session_->PeerAddress().c_str(), error.c_str());
    return false;
  }
  TraceLine("TLS with %s: %s", session_->PeerAddress().c_str(), tls_->Description().c_str());
  session_->SetTlsActive();
  // Bytes the client pipelined after its STARTTLS came in the clear: drop them.
  assembler_ = LineAssembler();
  return true;
}

ssize_t ServerConnection::Receive(char* buffer, std::size_t size) {
  if (tls_) return tls_->Read(buffer, size);
  return recv(fd_, buffer, size, 0);
}

void ServerConnection::Serve() {
  // With implicit TLS the handshake comes before the greeting; a failed handshake ends the
  // connection without any greeting.
  if (implicitTls_ && !StartTls()) return;
  if (!Send(session_->Greeting())) return;
  std::string buffer(kReceiveSize, '\0');
  const auto sessionStart = std::chrono::steady_clock::now();
  auto lineStart = sessionStart;
  bool startTls = false;
  // The assembler calls this for each complete line. Returning false stops it from feeding more
  // lines, so bytes after a STARTTLS in the same read are never taken as plaintext. lineStart
  // restarts here, so the idle limit times each line from the end of the one before.
  auto handleLine = [&](const std::string& line, const LineFraming& framing) {
    lineStart = std::chrono::steady_clock::now();
    if (!Send(session_->ProcessFramedLine(line, framing))) return false;
    // The session may change after any reply whether a bare LF ends a line, so the setting is read
    // again after every line.
    assembler_.SetBareLfEndsLine(session_->BareLfEndsLine());
    startTls = session_->TakeStartTlsRequest();
    return !session_->IsFinished() && !startTls;
  };
  while (!stop_) {
    if (!WaitReadable(lineStart, sessionStart)) {
      // This works out which deadline passed, for the trace only; the peer gets the same reply
      // either way.
      bool lineLate = limits_.idleTimeoutSeconds > 0 &&
                      std::chrono::steady_clock::now() - lineStart >= std::chrono::seconds(limits_.idleTimeoutSeconds);
      TraceLine("Connection from %s closed: %s", session_->PeerAddress().c_str(),
                lineLate ? "line not complete in time" : "session time used up");
      Send(session_->IdleTimeoutReply());
      return;
    }
    ssize_t received = Receive(buffer.data(), buffer.size());
    if (received == 0) return;  // the peer closed its side
    if (received < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto result = assembler_.Feed(std::string_view(buffer.data(), std::size_t(received)), handleLine);
    // kStopped also comes from a failed send or a finished session. In those cases startTls is
    // false and the connection ends. After a successful handshake the line timer starts afresh.
    if (result == LineAssembler::Result::kStopped) {
      if (!startTls || !StartTls()) return;
      startTls = false;
      lineStart = std::chrono::steady_clock::now();
    }
    if (result == LineAssembler::Result::kLineTooLong) {
      Send(session_->LineTooLongReply());
      return;
    }
  }
}

bool ServerConnection::Send(const std::string& text) {
  // An empty reply counts as sent. After Stop(), even a successful write reports false.
  if (tls_) return (text.empty() || tls_->Write(text)) && !stop_;
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE. The loop carries on after partial
    // sends until every byte is out.
    ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return !stop_;
}

// Run and the destructor both call this; setting fd_ to -1 under the lock makes a second call do
// nothing.
void ServerConnection::CloseSocket() {
  std::lock_guard lock(socketMutex_);
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}
