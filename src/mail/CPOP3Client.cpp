// See CPOP3Client.h. One receive buffer serves the replies and the message
// data; a line is consumed from its front, and a chunk of up to 16 KiB is
// added at its end whenever no whole line is there.
#include "mail/CPOP3Client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "mail/CMailMessage.h"
#include "mail/TlsContext.h"
#include "trace/TraceLine.h"

namespace {

// FillBuffer reads at most this many bytes per call into a stack array, then appends them to
// buffer_.
constexpr std::size_t kChunkSize = 16384;
constexpr std::size_t kLogPiece = 200;
// SendString and SendStringSecret send at most this many characters of a command.
constexpr std::size_t kMaxCommand = 511;
// Connect waits for the TCP connection for the smaller of timeoutMs and this value, so a longer
// session time-out does not lengthen the connect.
constexpr int kConnectTimeoutMs = 20000;

// Only a reply starting with "+OK" counts as positive; compare on a shorter string compares what
// is there, so "" or "+O" give false.
bool IsOk(const std::string& response) { return response.compare(0, 3, "+OK") == 0; }

// The decimal number at the start of `text` (after blanks); -1 when none.
long long LeadingNumber(const std::string& text, std::size_t from = 0) {
  while (from < text.size() && text[from] == ' ') ++from;
  // Only a digit right after the blanks counts, so a sign or a letter gives -1 and callers treat
  // negative as missing. strtoll stops at the first non-digit, e.g. "12 3400" gives 12.
  if (from >= text.size() || text[from] < '0' || text[from] > '9') return -1;
  return std::strtoll(text.c_str() + from, nullptr, 10);
}

}  // namespace

CPOP3Client::CPOP3Client() = default;

CPOP3Client::~CPOP3Client() { Disconnect(); }

// Builds a client TLS context from verifyPeer and caFile and runs the handshake on the open
// socket; the host name is passed for checking only when verifyPeer is set, and a null context
// skips the handshake.
bool CPOP3Client::StartTls(const std::string& server) {
  std::string error;
  auto context = tls::TlsContext::Client(verifyPeer, caFile, error);
  const bool started =
      context && socket_->StartTls(*context, verifyPeer ? server : std::string(), timeoutMs, error);
  // Whatever came before the handshake is not trusted.
  buffer_.clear();
  // consumed_ is an offset into buffer_ and must be reset with it, or the next search would start
  // past the end of the emptied buffer.
  consumed_ = 0;
  if (started) {
    ProtocolLog('I', "TLS " + socket_->TlsDescription());
    return true;
  }
  // The socket is left as it is here; LogOn releases it after this returns false.
  tlsError_ = error;
  lastResponse_ = "TLS failed: " + error;
  Trace("TLS with " + server + " failed: " + error);
  return false;
}

// The base class accepts every mail, so each retrieved message is deleted; returning false keeps
// it on the server and makes GetMail fail, which ends GetAllMails.
bool CPOP3Client::OnMail(const std::string& text, CMailMessage& message) {
  (void)text;
  (void)message;
  return true;
}

void CPOP3Client::Trace(const std::string& text) const {
  if (logSink_) {
    logSink_(text);
  } else {
    // The text goes through "%s" so percent signs in server replies are not read as format
    // conversions.
    TraceLine("%s", text.c_str());
  }
}

void CPOP3Client::ProtocolLog(char direction, const std::string& text) const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  // Gives e.g. "[09:05:07] POP3 W " from local time.
  std::snprintf(prefix, sizeof prefix, "[%02d:%02d:%02d] POP3 %c ", local.tm_hour, local.tm_min, local.tm_sec,
                direction);
  // One log line per CR (a following LF is skipped) and per 200 characters.
  std::string piece;
  // Set while characters wait in piece, so text not ending in CR is still logged after the loop.
  bool pending = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      Trace(prefix + piece);
      piece.clear();
      pending = false;
      // CR LF yields one log line, not one plus an empty one; a bare LF stays in piece as an
      // ordinary character.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    piece += c;
    pending = true;
    // 450 characters without a CR give log lines of 200, 200 and 50.
    if (piece.size() == kLogPiece) {
      Trace(prefix + piece);
      piece.clear();
      pending = false;
    }
  }
  // Empty text still logs one bare prefix line so a blank line is visible; text ending in CR or
  // exactly at a 200 boundary logs nothing more.
  if (pending || text.empty()) Trace(prefix + piece);
}

bool CPOP3Client::SendRaw(const std::string& command) {
  // A missing or closed socket fails without changing lastSocketError_.
  if (!socket_ || !socket_->IsOpen()) return false;
  if (socket_->SendAll(command, timeoutMs)) return true;
  lastSocketError_ = socket_->LastError();
  return false;
}

bool CPOP3Client::SendString(const std::string& command) {
  const std::string line = command.substr(0, kMaxCommand);
  ProtocolLog('W', line);
  return SendRaw(line);
}

// The log gets `shown`, so the password inside `command` never reaches the protocol log.
bool CPOP3Client::SendStringSecret(const std::string& command, const std::string& shown) {
  ProtocolLog('W', shown);
  return SendRaw(command.substr(0, kMaxCommand));
}

bool CPOP3Client::FillBuffer() {
  if (!socket_ || !socket_->IsOpen()) return false;
  // The consumed front is erased only once it is at least half the buffer, so the move of the
  // remaining bytes happens seldom: 10000 bytes with consumed_ 6000 leave 4000 bytes and consumed_
  // 0, while consumed_ 3000 leaves the buffer untouched.
  if (consumed_ > 0 && consumed_ * 2 >= buffer_.size()) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  // Only a real time-out sets timedOut_; other wait results just record the socket error and fail.
  const ClientSocket::Wait wait = socket_->WaitReadable(timeoutMs);
  if (wait != ClientSocket::Wait::kReady) {
    if (wait == ClientSocket::Wait::kTimeout) {
      timedOut_ = true;
      lastResponse_ = "Time out";
    }
    lastSocketError_ = socket_->LastError();
    return false;
  }
  char chunk[kChunkSize];
  const long n = socket_->Receive(chunk, sizeof chunk);
  if (n <= 0) {
    lastSocketError_ = socket_->LastError();
    // Receive gives 0 for a close by the server and a negative value for an error.
    lastResponse_ = n == 0 ? "Connection closed" : socket_->LastErrorText();
    // A TLS record that stops half-way waits out the time-out inside Receive.
    if (n < 0 && lastSocketError_ == ETIMEDOUT) {
      timedOut_ = true;
      lastResponse_ = "Time out";
    }
    return false;
  }
  // Only the end grows, so consumed_ and any line start before it stay valid.
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool CPOP3Client::ReadLine(std::string& line, bool logIt) {
  for (;;) {
    // The search starts at consumed_, so lines already returned are not seen again.
    const std::size_t lf = buffer_.find('\n', consumed_);
    if (lf != std::string::npos) {
      std::size_t end = lf;
      // The end > consumed_ guard keeps an empty line from looking back into earlier data; only a
      // CR right before the LF is stripped, so "+OK 2\r\n" gives "+OK 2".
      if (end > consumed_ && buffer_[end - 1] == '\r') --end;
      line.assign(buffer_, consumed_, end - consumed_);
      consumed_ = lf + 1;
      if (logIt) ProtocolLog('R', line);
      return true;
    }
    // Without a whole line more data is read and the search repeats; a failed read returns false
    // and leaves the partial line in the buffer.
    if (!FillBuffer()) return false;
  }
}

bool CPOP3Client::CheckServerResponse() {
  std::string response;
  // Every reply, negative ones included, is logged and kept in lastResponse_.
  if (!ReadLine(response, true)) return false;
  lastResponse_ = response;
  return IsOk(response);
}

bool CPOP3Client::ReadMultiLine(std::vector<std::string>& lines) {
  std::string line;
  for (;;) {
    if (!ReadLine(line, true)) return false;
    if (line == ".") return true;
    // Un-dot-stuffing: ".." becomes "." and ".x" becomes "x"; a lone "." has already ended the
    // reply.
    if (line.size() > 1 && line[0] == '.') line.erase(0, 1);
    lines.push_back(line);
  }
}

// Clears all per-session state so a reused client keeps no list, sizes, ids or buffered bytes from
// the previous server.
void CPOP3Client::ResetSession(const std::string& server) {
  timedOut_ = false;
  loggedOn_ = false;
  tlsError_.clear();
  server_ = server;
  ProtocolLog('R', "Connect to " + server);
  messageNumbers_.clear();
  sizes_.clear();
  uids_.clear();
  buffer_.clear();
  consumed_ = 0;
}

int CPOP3Client::Connect(const std::string& server) {
  ResetSession(server);
  socket_ = std::make_unique<ClientSocket>();
  // Port 0 always means 110, also when security is kTls.
  const int usedPort = port == 0 ? 110 : port;
  if (!socket_->ConnectTcp(server, std::to_string(usedPort), std::min(timeoutMs, kConnectTimeoutMs))) {
    lastSocketError_ = socket_->LastError();
    lastResponse_ = socket_->LastErrorText();
    Trace("Connection to " + server + " failed");
    // The socket is released, so Disconnect does nothing afterwards.
    socket_.reset();
    return -1;
  }
  return LogOn(server);
}

// The given socket is used as connected; no TCP connect is made.
int CPOP3Client::Connect(std::unique_ptr<ClientSocket> socket, const std::string& server) {
  ResetSession(server);
  socket_ = std::move(socket);
  return LogOn(server);
}

// Steps in order: TLS at once when asked, greeting, STLS when asked, USER, PASS, then the message
// list. Only a TLS failure gives -1; a refused logon gives 0 with LoggedOn() false.
int CPOP3Client::LogOn(const std::string& server) {
  // A failed TLS start closes without QUIT: nothing goes out in clear.
  if (security == Security::kTls && !StartTls(server)) {
    socket_.reset();
    return -1;
  }
  // A missing or negative greeting keeps the socket, so Disconnect still sends QUIT.
  if (!CheckServerResponse()) return 0;
  // Nothing of the logon goes out in clear when STLS was asked for.
  if (security == Security::kStartTls &&
      !(SendString("STLS\r\n") && CheckServerResponse() && StartTls(server))) {
    // An empty tlsError_ means the STLS command or its reply failed, not the handshake, which
    // StartTls reports itself.
    if (tlsError_.empty()) tlsError_ = "the server did not start TLS: " + lastResponse_;
    socket_.reset();
    return -1;
  }
  // The chain stops at the first failed send or negative reply, so PASS is only sent after USER
  // was accepted.
  if (!SendString("user " + userName + "\r\n") || !CheckServerResponse() ||
      !SendStringSecret("pass " + password + "\r\n", "pass ****") || !CheckServerResponse() || timedOut_) {
    return 0;
  }
  loggedOn_ = true;
  // The result of the list is not checked; MessageNumbers() holds whatever was listed before a
  // failure.
  GetMessageList();
  Trace("Getting pop mail for " + server + " " + userName + " -- " + std::to_string(messageNumbers_.size()) +
        " messages");
  return 0;
}

bool CPOP3Client::GetMessageList() {
  if (!SendString("stat\r\n")) return false;
  std::string response;
  if (!ReadLine(response, true)) return false;
  lastResponse_ = response;
  const std::size_t blank = response.find(' ');
  // For "+OK 3 1200" the number after the first blank, 3, is logged as "3 Messages"; STAT is used
  // only for this log line.
  ProtocolLog('I', std::to_string(blank == std::string::npos ? 0 : LeadingNumber(response, blank + 1)) +
                       " Messages");

  if (!SendString("list\r\n") || !CheckServerResponse()) return false;
  std::vector<std::string> lines;
  if (!ReadMultiLine(lines)) return false;
  for (const std::string& line : lines) {
    // A line starting with '-' ends the list; lines starting with '+' are skipped.
    if (!line.empty() && line[0] == '-') break;
    if (!line.empty() && line[0] == '+') continue;
    const long long number = LeadingNumber(line);
    // Numbers outside 1 to 0x7fffffff are skipped so the cast to int cannot overflow.
    if (number <= 0 || number > 0x7fffffff) continue;
    messageNumbers_.push_back(static_cast<int>(number));
    const std::size_t blank = line.find(' ');
    // "2 1543" stores size 1543 for message 2; without a size there is no sizes_ entry and GetMail
    // cannot skip the message before retrieving it.
    const long long size = blank == std::string::npos ? -1 : LeadingNumber(line, blank + 1);
    if (size >= 0) sizes_[static_cast<int>(number)] = static_cast<std::size_t>(size);
    Trace("Message " + std::to_string(number));
  }

  // Unique ids let a mail taken but not yet deleted be recognised in a later
  // pass; a server without UIDL simply has none.
  if (!SendString("uidl\r\n")) return false;
  std::string uidlAnswer;
  if (!ReadLine(uidlAnswer, true)) return false;
  // A negative UIDL reply is a single line, so nothing more is read; uids_ stays empty and the
  // list still counts as read.
  if (!IsOk(uidlAnswer)) return true;
  lines.clear();
  if (!ReadMultiLine(lines)) return false;
  for (const std::string& line : lines) {
    const long long number = LeadingNumber(line);
    const std::size_t blank = line.find(' ');
    if (number <= 0 || number > 0x7fffffff || blank == std::string::npos) continue;
    // The id is all text after the first blank with trailing blanks cut, so "1 abc  " gives "abc".
    std::string uid = line.substr(blank + 1);
    while (!uid.empty() && uid.back() == ' ') uid.pop_back();
    if (!uid.empty()) uids_[static_cast<int>(number)] = uid;
  }
  return true;
}

void CPOP3Client::GetAllMails() {
  for (std::size_t i = 0; i < messageNumbers_.size(); ++i) {
    if (!GetMail(i) || timedOut_) break;
  }
  if (timedOut_) Trace("TimeOut");
}

// OnDeleted runs only after the server accepted DELE, and only when the message has a unique id.
bool CPOP3Client::DeleteMessage(int number) {
  if (!SendString("dele " + std::to_string(number) + "\r\n")) return false;
  if (!CheckServerResponse()) return false;
  if (!currentUid_.empty()) OnDeleted(currentUid_);
  return true;
}

bool CPOP3Client::ReceiveStringData(std::string& text, bool& tooLarge) {
  text.clear();
  tooLarge = false;
  std::size_t total = 0;
  for (;;) {
    const std::size_t lf = buffer_.find('\n', consumed_);
    if (lf == std::string::npos) {
      Trace("Start waiting for data..");
      // Unread bytes before the read; FillBuffer's compaction shrinks size and consumed_ alike, so
      // the difference after it is exactly the new chunk.
      const std::size_t before = buffer_.size() - consumed_;
      if (!FillBuffer()) {
        if (timedOut_) {
          Trace("Time Out!");
          lastResponse_ = "Time out";
        }
        return false;
      }
      const std::size_t chunk = buffer_.size() - consumed_ - before;
      total += chunk;
      Trace("Received chunk of " + std::to_string(chunk) + " bytes (total=" + std::to_string(total) + ")");
      continue;
    }
    std::size_t end = lf;
    if (end > consumed_ && buffer_[end - 1] == '\r') --end;
    // start points into buffer_ and is used only before the next FillBuffer, which may reallocate
    // it.
    const char* start = buffer_.data() + consumed_;
    std::size_t length = end - consumed_;
    consumed_ = lf + 1;
    if (length == 1 && start[0] == '.') return true;
    if (length > 0 && start[0] == '.') {
      ++start;
      --length;
    }
    // Once over the limit the rest is read and dropped up to the "." line, so the next command's
    // reply is not mixed with message data.
    if (tooLarge) continue;
    // The 2 counts the CR LF added per line: with sizeLimit 100, text 95 and a line of 4, 101 >
    // 100 marks the mail too large.
    if (text.size() + length + 2 > sizeLimit) {
      tooLarge = true;
      // Swapping with an empty string frees the memory, which clear would keep.
      std::string().swap(text);
      continue;
    }
    text.append(start, length);
    text += "\r\n";
  }
}

bool CPOP3Client::GetMail(std::size_t index) {
  // After a time-out no further command is sent.
  if (timedOut_) return false;
  if (index >= messageNumbers_.size()) return true;
  const int number = messageNumbers_[index];
  auto uid = uids_.find(number);
  // Set before the callbacks so CurrentUid(), AlreadyTaken and OnDeleted see this message's id;
  // empty when UIDL gave none.
  currentUid_ = uid == uids_.end() ? std::string() : uid->second;

  if (!currentUid_.empty() && AlreadyTaken(currentUid_)) {
    ProtocolLog('I', "Message " + std::to_string(number) + " was taken before");
    return DeleteMessage(number);
  }
  auto size = sizes_.find(number);
  // A size from LIST above sizeLimit skips RETR; the mail stays on the server and the rest still
  // come.
  if (size != sizes_.end() && size->second > sizeLimit) {
    OnTooLarge(number, size->second);
    return true;
  }

  if (!SendString("RETR " + std::to_string(number) + "\r\n")) return false;
  std::string status;
  if (!ReadLine(status, true)) {
    if (timedOut_) Trace("Time Out!");
    return false;
  }
  lastResponse_ = status;
  // A message the server refuses to hand out is skipped; the rest still come.
  if (!IsOk(status)) return true;

  std::string text;
  bool tooLarge = false;
  if (!ReceiveStringData(text, tooLarge)) return false;
  if (tooLarge) {
    // Without a listed size, sizeLimit + 1 is reported as a size just above the limit.
    OnTooLarge(number, size != sizes_.end() ? size->second : sizeLimit + 1);
    return true;
  }

  Trace("Received Email " + std::to_string(index) + " -----------------\n");
  CMailMessage message;
  message.Parse(text);
  Trace("subject: " + message.subject + "\nfrom:" + message.fromAddress + "\n");
  for (std::size_t r = 0; r < message.recipients.size(); ++r) {
    Trace("Recipient " + std::to_string(r) + " = " + message.recipients[r].address + "\n");
  }
  // When OnMail declines, the mail is not deleted and false stops GetAllMails.
  if (!OnMail(text, message)) return false;
  return DeleteMessage(number);
}

void CPOP3Client::Disconnect() {
  if (!socket_) return;
  // The QUIT reply is read only to let the server answer; any failure is ignored and the socket is
  // always closed and released.
  if (socket_->IsOpen() && SendString("QUIT\r\n")) CheckServerResponse();
  socket_->Close();
  socket_.reset();
}
