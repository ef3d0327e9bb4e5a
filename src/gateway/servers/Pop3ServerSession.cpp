// See Pop3ServerSession.h.
#include "gateway/servers/Pop3ServerSession.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/Md5.h"
#include "gateway/servers/CommandLine.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace {

constexpr const char* kWrongLogon = "-ERR Username of password wrong\r\n";
constexpr const char* kWrongMessage = "-ERR wrong message number\r\n";

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

constexpr std::size_t kUniqueIdHeadBytes = 4096;

// A decimal message number; 0 for anything else.
std::size_t MessageNumber(const std::string& argument) {
  // from_chars reads a leading decimal prefix, so "3x" gives 3, while "", " 3", "-1" and
  // overflowing numbers fail and give 0.
  std::size_t number = 0;
  auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), number);
  return error == std::errc() ? number : 0;
}

}  // namespace

bool IsSafeMailboxName(const std::string& user) {
  // Accepts only a single non-empty path component that is not "." and holds no "..", no "/" and
  // no NUL.
  return !user.empty() && user != "." && user.find('/') == std::string::npos &&
         user.find("..") == std::string::npos && user.find('\0') == std::string::npos;
}

std::string DotStuffedMultiline(const std::string& text) {
  std::string out;
  // The reserve allows for about one stuffed dot per 64 bytes plus the terminator.
  out.reserve(text.size() + text.size() / 64 + 8);
  bool lineStart = true;
  for (char c : text) {
    // Dot-stuffing: "a\r\n.b" becomes "a\r\n..b", then "\r\n.\r\n" is added because the text does
    // not end in CR LF; an empty text gives "\r\n.\r\n".
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  // A text that already ends its last line needs only the "." line.
  out += EndsWith(text, "\r\n") ? ".\r\n" : "\r\n.\r\n";
  return out;
}

Pop3ServerSession::Pop3ServerSession(std::string spoolRoot, const UserDirectory* users)
    : spoolRoot_(std::move(spoolRoot)), users_(users) {}

std::string Pop3ServerSession::MailboxDirectory(const std::string& spoolRoot,
                                                const std::string& user) {
  return sys::JoinPath(sys::JoinPath(spoolRoot, "Outgoing"), user);
}

std::string Pop3ServerSession::User(const std::string& argument) {
  // Any name is accepted here; it is checked only at PASS.
  user_ = argument;
  return "+OK " + argument + " selected\r\n";
}

std::string Pop3ServerSession::Pass(const std::string& argument) {
  if (user_.empty()) return "-ERR must give user name first\r\n";
  password_ = argument;
  // The penalty is consulted before every password check and is then told the outcome through
  // Failed or Succeeded.
  if (penalty_) penalty_->BeforeAttempt(PeerAddress());
  std::string stored;
  // Only configured aliases log on, but a name that could leave the
  // mailbox directory is refused before it gets near the file system.
  bool known = IsSafeMailboxName(user_) && users_ && users_->LookupPassword(user_, stored);
  if (!known || stored != password_) {
    TraceLine("POP3 logon user=%s address=%s result=refused", user_.c_str(), PeerAddress().c_str());
    if (penalty_) penalty_->Failed(PeerAddress());
    // A guesser gets a new connection at most, and waits longer there.
    if (++logonFailures_ >= AuthPenalty::kFailuresPerConnection) SetFinished();
    return kWrongLogon;
  }
  if (penalty_) penalty_->Succeeded(PeerAddress());
  loggedOn_ = true;
  // The mailbox is listed once, at logon, so message numbers stay fixed for the session and mails
  // arriving later are not seen until the next logon.
  LoadMailbox();
  return "+OK " + std::to_string(messages_.size()) + " Messages\r\n";
}

void Pop3ServerSession::LoadMailbox() {
  messages_.clear();
  deleteList_.clear();
  std::string directory = MailboxDirectory(spoolRoot_, user_);
  // This creates an empty mailbox on a first logon; its result is not checked, and an opendir
  // failure simply leaves zero messages.
  sys::EnsureDirectory(directory);
  DIR* listing = opendir(directory.c_str());
  if (!listing) return;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    // Only names longer than ".eml" that end in it are listed, so ".tmp" files being written are
    // skipped; the full path is kept.
    if (name.size() > 4 && EndsWith(name, ".eml")) messages_.push_back(sys::JoinPath(directory, name));
  }
  closedir(listing);
  // Directory order is arbitrary on Linux; names give stable message numbers.
  std::sort(messages_.begin(), messages_.end());
}

std::optional<uint64_t> Pop3ServerSession::OpenableSize(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info;
  // A file that cannot be opened, for example one another session's QUIT removed, or one that is
  // not a regular file, gives nullopt, and callers skip it.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  if (!ok) return std::nullopt;
  return uint64_t(info.st_size);
}

std::string MailUniqueId(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info;
  std::string head(kUniqueIdHeadBytes, '\0');
  // At most kUniqueIdHeadBytes from the start of the file; a shorter file gives fewer bytes, and
  // head is cut to that count below.
  ssize_t got = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? pread(fd, head.data(), head.size(), 0) : -1;
  close(fd);
  if (got < 0) return {};
  head.resize(std::size_t(got));
  // The name alone is reused once a mail is taken; inode and time tell the
  // later file apart, the content keeps two files apart should both repeat.
  std::string identity = path.substr(path.rfind('/') + 1) + '\0' + std::to_string(info.st_ino) +
                         '\0' + std::to_string(info.st_mtim.tv_sec) + '.' +
                         std::to_string(info.st_mtim.tv_nsec) + '\0' + std::to_string(info.st_size) +
                         '\0' + head;
  // Lower-case hex of the MD5 of the NUL-separated name, inode, mtime, size and head.
  return HexLower(Md5(identity));
}

std::string HeaderAndFirstLines(const std::string& text, std::size_t bodyLines) {
  std::size_t end = 0;
  bool inHeader = true;
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lf = text.find('\n', lineStart);
    std::size_t next = lf == std::string::npos ? text.size() : lf + 1;
    std::string_view line(text.data() + lineStart, next - lineStart);
    // The header runs through the first empty line, which is kept. With bodyLines 1, "A:
    // b\r\n\r\nx\r\ny\r\n" keeps "A: b", the empty line and "x", then stops at "y"; a text with no
    // empty line is returned whole.
    if (inHeader) {
      if (line == "\r\n" || line == "\n") inHeader = false;
    } else if (bodyLines-- == 0) {
      break;
    }
    end = next;
    lineStart = next;
  }
  return DotStuffedMultiline(text.substr(0, end));
}

std::optional<std::string> Pop3ServerSession::UniqueIdLine(const std::string& path) {
  auto size = OpenableSize(path);
  std::string id = size ? MailUniqueId(path) : std::string();
  if (id.empty()) return std::nullopt;
  // For example, a 32-hex-digit id, then ",S=1234" for a 1234-byte file.
  return id + ",S=" + std::to_string(*size);
}

const std::string* Pop3ServerSession::MessagePath(const std::string& argument) const {
  std::size_t n = MessageNumber(argument);
  // Numbers are 1-based; the 0 that MessageNumber returns for bad input is refused here.
  if (n < 1 || n > messages_.size()) return nullptr;
  return &messages_[n - 1];
}

std::string Pop3ServerSession::Stat() {
  std::size_t count = 0;
  uint64_t total = 0;
  for (const std::string& path : messages_) {
    // Only files that still open are counted; a message marked by DELE still counts until QUIT
    // removes it.
    if (auto size = OpenableSize(path)) {
      ++count;
      total += *size;
    }
  }
  return "+OK " + std::to_string(count) + " " + std::to_string(total) + "\r\n";
}

std::string Pop3ServerSession::List(const std::string& argument) {
  // "LIST n" is a single line (RFC 1939); a listing there would be read as
  // the answers to the client's next commands.
  if (!argument.empty()) {
    const std::string* path = MessagePath(argument);
    auto size = path ? OpenableSize(*path) : std::nullopt;
    if (!size) return "-ERR no such message\r\n";
    return "+OK " + std::to_string(MessageNumber(argument)) + " " + std::to_string(*size) + "\r\n";
  }
  std::size_t count = 0;
  uint64_t total = 0;
  std::string lines;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (auto size = OpenableSize(messages_[i])) {
      ++count;
      total += *size;
      // Numbers follow the positions in messages_, so a file that no longer opens leaves a gap,
      // such as 1 and 3 listed without 2.
      lines += std::to_string(i + 1) + " " + std::to_string(*size) + "\r\n";
    }
  }
  return "+OK " + std::to_string(count) + " " + std::to_string(total) + "\r\n" + lines + ".\r\n";
}

std::string Pop3ServerSession::Retr(const std::string& argument) {
  const std::string* path = MessagePath(argument);
  if (!path) return kWrongMessage;
  std::string text;
  // A file that vanished (another session's QUIT) gets one error line, never
  // a "+OK" whose body cannot follow.
  if (sys::ReadWholeFile(*path, text)) return kWrongMessage;
  // The octet count is that of the file as stored, before dot-stuffing.
  return "+OK " + std::to_string(text.size()) + " octets\r\n" + DotStuffedMultiline(text);
}

std::string Pop3ServerSession::Dele(const std::string& argument) {
  const std::string* path = MessagePath(argument);
  if (!path) return "+OK\r\n";
  // DELE only marks; files are removed at QUIT. A repeated DELE adds the path twice, and the
  // second unlink simply fails unchecked.
  deleteList_.push_back(*path);
  return "+OK " + std::to_string(MessageNumber(argument)) + " marked for delete\r\n";
}

std::string Pop3ServerSession::Quit() {
  // unlink results are not checked, so a file already removed by another session does not stop the
  // rest.
  for (const std::string& path : deleteList_) unlink(path.c_str());
  SetFinished();
  return "+OK\r\n";
}

std::string Pop3ServerSession::Noop() { return "+OK\r\n"; }
// RFC 1939: the status is "+OK" or "-ERR", upper case; a "+" reply here
// would tell a client that something happened when it did not.
std::string Pop3ServerSession::Last() { return "-ERR Not Implemented\r\n"; }

// Unmarks every message, so a client that changed its mind does not lose
// mails at QUIT.
std::string Pop3ServerSession::Rset() {
  deleteList_.clear();
  return "+OK\r\n";
}
std::string Pop3ServerSession::Top(const std::string& argument) {
  // The argument is "msg n": SplitCommandLine gives the message number as verb and the line count
  // as argument.
  CommandLine words = SplitCommandLine(argument);
  const std::string* path = MessagePath(words.verb);
  if (!path) return kWrongMessage;
  std::size_t lines = 0;
  const std::string& count = words.argument;
  auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), lines);
  // The whole count must be decimal: "2" is taken, while "", "2x" and "-1" are refused.
  if (count.empty() || error != std::errc() || end != count.data() + count.size())
    return "-ERR number of lines expected\r\n";
  std::string text;
  if (sys::ReadWholeFile(*path, text)) return kWrongMessage;
  return "+OK top of message follows\r\n" + HeaderAndFirstLines(text, lines);
}

std::string Pop3ServerSession::Capa() {
  // RFC 2449. PIPELINING holds: the host answers each line in order.
  std::string stls = TlsAvailable() && !TlsActive() ? "STLS\r\n" : "";
  return "+OK Capability list follows\r\nUSER\r\nUIDL\r\nTOP\r\nRESP-CODES\r\nPIPELINING\r\n" + stls +
         "IMPLEMENTATION VELKOR POP3 Server\r\n.\r\n";
}

std::string Pop3ServerSession::Stls() {
  // RFC 2595 4.
  if (!TlsAvailable()) return "-ERR TLS is not set up\r\n";
  if (TlsActive()) return "-ERR TLS is already active\r\n";
  if (loggedOn_) return "-ERR Command not permitted when logged in\r\n";
  // Credentials given before the switch are dropped, so the client must send USER and PASS again
  // inside TLS.
  user_.clear();
  password_.clear();
  RequestStartTls();
  return "+OK Begin TLS negotiation\r\n";
}
std::string Pop3ServerSession::Rpop(const std::string&) { return "-ERR Not Implemented\r\n"; }

std::string Pop3ServerSession::Uidl(const std::string& argument) {
  auto line = [this](std::size_t index) -> std::optional<std::string> {
    // Each line is "n id,S=size"; a file that no longer opens gives nullopt.
    auto id = UniqueIdLine(messages_[index]);
    if (!id) return std::nullopt;
    return std::to_string(index + 1) + " " + *id + "\r\n";
  };
  if (argument.empty()) {
    std::string out = "+OK\r\n";
    for (std::size_t i = 0; i < messages_.size(); ++i)
      if (auto text = line(i)) out += *text;
    return out + ".\r\n";
  }
  // ProcessLine does not gate UIDL, so the single-message form checks logon itself.
  if (!loggedOn_) return kPop3NeedLogon;
  std::size_t n = MessageNumber(argument);
  std::optional<std::string> text;
  if (n >= 1 && n <= messages_.size()) text = line(n - 1);
  return text ? "+OK " + *text : "-ERR Illegal message number\r\n";
}
