// A blocking TCP client for tests that talk to a server on 127.0.0.1: send
// raw bytes, wait (with a deadline) for expected text or for the close.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace testing_support {

class LoopbackClient {
 public:
  // `sourceAddress` picks another loopback address (127.x.y.z) to come from.
  explicit LoopbackClient(int port, const char* sourceAddress = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (sourceAddress) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      inet_pton(AF_INET, sourceAddress, &source.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() { Close(); }

  bool Connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(std::size_t(n));
    }
    return true;
  }

  // Reads until everything received so far ends with `suffix`, the peer
  // closes, or the deadline passes; returns what was received (and clears it).
  std::string WaitForSuffix(std::string_view suffix, int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!EndsWith(received_, suffix) && !closed_ && ReadSome(deadline)) {
    }
    std::string out;
    out.swap(received_);
    return out;
  }

  // Reads until the peer closes or the deadline passes; returns all received.
  std::string WaitForClose(int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_ && ReadSome(deadline)) {
    }
    std::string out;
    out.swap(received_);
    return out;
  }

  // What arrives within `windowMs` (used to show that nothing is sent yet).
  std::string ReceivedWithin(int windowMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
    while (!closed_ && ReadSome(deadline)) {
    }
    std::string out;
    out.swap(received_);
    return out;
  }

  bool PeerClosed() const { return closed_; }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  static bool EndsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  // One read if data arrives before the deadline; false on timeout.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiter{fd_, POLLIN, 0};
    if (poll(&waiter, 1, int(left.count())) <= 0) return false;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buffer, std::size_t(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

}  // namespace testing_support
