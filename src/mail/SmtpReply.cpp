// Line assembly for SMTP replies. A line longer than any sane reply is
// treated as malformed so a hostile peer cannot grow the buffer for ever.
#include "mail/SmtpReply.h"

#include <cctype>
#include <cerrno>

namespace {
// Limits the bytes buffered while no complete reply has arrived.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;
// The size of the stack buffer used for each Receive.
constexpr std::size_t kReceiveChunk = 32768;

bool StartsWithCode(const std::string& line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2]));
}
}  // namespace

std::string SmtpReply::Text() const {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

// Scans from the start of the buffer and erases nothing until a reply is complete, so an
// incomplete reply is scanned again after the next Feed.
bool SmtpReplyReader::TakeReply(SmtpReply& reply, Result& result) {
  std::size_t pos = 0;
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t lf = buffer_.find('\n', pos);
    if (lf == std::string::npos) return false;
    std::string line = buffer_.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = lf + 1;
    // A line without a code is taken out of the buffer and returned alone, so the following lines
    // can still be read.
    if (!StartsWithCode(line)) {
      buffer_.erase(0, pos);
      result = Result::kMalformed;
      reply = SmtpReply{};
      reply.lines.push_back(line);
      return true;
    }
    // A line of just three digits or one whose fourth character is not '-' ends the reply: "250-a"
    // then "250 b" give two lines and code 250.
    const bool last = line.size() == 3 || line[3] != '-';
    lines.push_back(std::move(line));
    if (last) break;
  }
  buffer_.erase(0, pos);
  reply.lines = std::move(lines);
  // Cannot throw, since the first three characters were checked to be digits; the code comes from
  // the last line only.
  reply.code = std::stoi(reply.lines.back().substr(0, 3));
  result = Result::kOk;
  return true;
}

SmtpReplyReader::Result SmtpReplyReader::Read(ClientSocket& socket, int timeoutMs, SmtpReply& reply) {
  Result result = Result::kOk;
  char chunk[kReceiveChunk];
  while (!TakeReply(reply, result)) {
    // Checked only when no reply is complete, so the buffer can grow up to one chunk past the
    // limit before this check stops it.
    if (buffer_.size() > kMaxReplyBytes) return Result::kMalformed;
    switch (socket.WaitReadable(timeoutMs)) {
      case ClientSocket::Wait::kReady: break;
      case ClientSocket::Wait::kTimeout: return Result::kTimeout;
      case ClientSocket::Wait::kStopped: return Result::kStopped;
      case ClientSocket::Wait::kError: return Result::kError;
    }
    const long n = socket.Receive(chunk, sizeof chunk);
    // A TLS record that stops half-way waits out the time-out inside Receive.
    if (n < 0) return socket.LastError() == ETIMEDOUT ? Result::kTimeout : Result::kError;
    // Zero bytes means the peer closed the connection.
    if (n == 0) return Result::kClosed;
    Feed(chunk, static_cast<std::size_t>(n));
  }
  // kOk, or kMalformed when TakeReply met a line without a code.
  return result;
}
