// See ServerConnection.h.
#include "gateway/shell/ServerConnection.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "trace/TraceLine.h"

namespace {
constexpr std::size_t kReceiveSize = 16 * 1024;
}

ServerConnection::ServerConnection(int fd, std::unique_ptr<ProtocolSession> session,
                                   int idleTimeoutSeconds, std::function<void()> onEnded)
    : fd_(fd),
      session_(std::move(session)),
      idleTimeoutSeconds_(idleTimeoutSeconds),
      onEnded_(std::move(onEnded)) {}

ServerConnection::~ServerConnection() {
  Stop();
  if (thread_.joinable()) thread_.join();
  CloseSocket();
}

void ServerConnection::Start() {
  if (idleTimeoutSeconds_ > 0) {
    // The same limit on sends keeps a peer that never reads from pinning the thread.
    timeval timeout{idleTimeoutSeconds_, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }
  thread_ = std::thread([this] { Run(); });
}

void ServerConnection::Stop() {
  stop_ = true;
  std::lock_guard lock(socketMutex_);
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void ServerConnection::Run() {
  try {
    Serve();
  } catch (const std::exception& e) {
    TraceLine("Fatal error in ServerConnection::Run: %s", e.what());
  }
  CloseSocket();
  // The session may hold a whole message; free it now, not when reaped.
  session_.reset();
  ended_ = true;
  if (onEnded_) onEnded_();
}

void ServerConnection::Serve() {
  if (!Send(session_->Greeting())) return;
  std::string buffer(kReceiveSize, '\0');
  auto handleLine = [this](const std::string& line, const LineFraming& framing) {
    if (!Send(session_->ProcessFramedLine(line, framing))) return false;
    assembler_.SetBareLfEndsLine(session_->BareLfEndsLine());
    return !session_->IsFinished();
  };
  while (!stop_) {
    ssize_t received = recv(fd_, buffer.data(), buffer.size(), 0);
    if (received == 0) return;  // the peer closed its side
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) Send(session_->IdleTimeoutReply());
      return;
    }
    auto result = assembler_.Feed(std::string_view(buffer.data(), std::size_t(received)), handleLine);
    if (result == LineAssembler::Result::kStopped) return;
    if (result == LineAssembler::Result::kLineTooLong) {
      Send(session_->LineTooLongReply());
      return;
    }
  }
}

bool ServerConnection::Send(const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return !stop_;
}

void ServerConnection::CloseSocket() {
  std::lock_guard lock(socketMutex_);
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}
