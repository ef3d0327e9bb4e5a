// Line assembly over a chunk FIFO; waiting is a poll with the limit instead
// of a 100 ms FIONREAD loop.
#include "mail/CLineSocket.h"

namespace {
constexpr std::size_t kChunkSize = 8192;
}  // namespace

bool CLineSocket::Connect(const std::string& host, const std::string& port, int timeoutMs) {
  // Reconnecting drops chunks, a partial line and the closed state left from an earlier
  // connection.
  chunks_.clear();
  pending_.clear();
  closed_ = false;
  if (socket_.ConnectTcp(host, port, timeoutMs)) return true;
  lastError_ = socket_.LastError();
  return false;
}

bool CLineSocket::Send(const std::string& text) {
  if (socket_.SendAll(text, waitLimitMs_)) return true;
  lastError_ = socket_.LastError();
  return false;
}

long CLineSocket::OnReceive() {
  char buffer[kChunkSize];
  const long n = socket_.Receive(buffer, sizeof buffer);
  if (n < 0) {
    lastError_ = socket_.LastError();
  } else if (n == 0) {
    closed_ = true;
  } else {
    chunks_.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  return n;
}

int CLineSocket::WaitForData() {
  // Buffered data is served before the closed state is checked, so bytes that arrived before the
  // close are still read.
  if (!chunks_.empty()) return 0;
  if (closed_) return kNoData;
  if (socket_.WaitReadable(waitLimitMs_) != ClientSocket::Wait::kReady) return kTimedOut;
  const long n = OnReceive();
  if (n > 0) return 0;
  // A receive error (-1) is reported as kTimedOut too; the socket's code is in LastError().
  return n == 0 ? kNoData : kTimedOut;
}

int CLineSocket::ReadLine(std::string& out) {
  for (;;) {
    const std::size_t crlf = pending_.find("\r\n");
    if (crlf != std::string::npos) {
      // For pending "+OK\r\n-ERR" this returns "+OK" and keeps "-ERR" for the next call.
      out = pending_.substr(0, crlf);
      pending_.erase(0, crlf + 2);
      return 0;
    }
    const int wait = WaitForData();
    // When the peer has closed, leftover text without CR LF becomes the last line. The following
    // call then gets kNoData, because pending_ is empty.
    if (wait == kNoData && !pending_.empty()) {
      out = std::move(pending_);
      pending_.clear();
      return 0;
    }
    if (wait != 0) return wait;
    // The whole chunk is joined before the search repeats, so a CR LF split across two chunks is
    // still found.
    pending_ += chunks_.front();
    chunks_.pop_front();
  }
}

int CLineSocket::SetTimeout(int ms) {
  const int previous = waitLimitMs_;
  // Only the stored limit changes. Send and WaitForData read it on each call, so the new value
  // applies from the next call.
  waitLimitMs_ = ms;
  return previous;
}
