// A blocking TCP client that hands out whole lines: used by the POP3 client
// and the transport's SMTP replies. Bytes arrive in chunks of any size; a
// line is complete at its CR LF, which is cut off.
#pragma once

#include <deque>
#include <string>

#include "mail/ClientSocket.h"

class CLineSocket {
 public:
  static constexpr int kTimedOut = 1053;  // no data within waitLimitMs
  static constexpr int kNoData = 13;      // the peer closed with nothing buffered

  CLineSocket() = default;

  bool Connect(const std::string& host, const std::string& port, int timeoutMs);
  bool Send(const std::string& text);

  // Receives up to 8192 bytes as a new chunk; a closed peer is remembered.
  // Returns the byte count, 0 when closed, -1 on error (lastError set).
  long OnReceive();
  // 0 when a chunk is buffered or arrives within waitLimitMs, else kTimedOut
  // (or kNoData once the peer closed).
  int WaitForData();
  // 0 with the next line in `out` (without CR LF); otherwise the error code
  // of WaitForData. A partial line at the peer's close is returned as a line.
  int ReadLine(std::string& out);
  // Sets the wait limit (and the socket's send wait); returns the previous one.
  int SetTimeout(int ms);

  int LastError() const { return lastError_; }
  ClientSocket& Socket() { return socket_; }

 private:
  ClientSocket socket_;
  std::deque<std::string> chunks_;
  std::string pending_;  // the start of a line whose end has not arrived
  int waitLimitMs_ = 2000000;
  int lastError_ = 0;
  bool closed_ = false;
};
