// Reading SMTP replies (RFC 5321 4.2): a reply may span several lines
// "NNN-text" and is complete at the line "NNN text", however the bytes are
// split across reads.
#pragma once

#include <string>
#include <vector>

#include "mail/ClientSocket.h"

struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;  // each without its CR LF
  // All lines joined with CR LF, as errorText and failure mails show them.
  std::string Text() const;
};

class SmtpReplyReader {
 public:
  enum class Result { kOk, kTimeout, kClosed, kError, kStopped, kMalformed };

  // Feeds bytes from a test or a socket; true once a full reply is buffered.
  void Feed(const char* data, std::size_t size) { buffer_.append(data, size); }
  // Takes one complete reply from the buffer, if there is one. kMalformed
  // when a line does not start with three digits.
  bool TakeReply(SmtpReply& reply, Result& result);
  // Bytes received after the last reply taken.
  bool HasPending() const { return !buffer_.empty(); }

  // Reads from `socket` until a whole reply is there; waits at most
  // `timeoutMs` for each chunk.
  Result Read(ClientSocket& socket, int timeoutMs, SmtpReply& reply);

 private:
  std::string buffer_;
};
