// The gateway's POP3 session: users log on with their fax-user alias and
// password and collect the ".eml" files of their mailbox directory
// "<spool root>/Outgoing/<alias>". The listing is taken once at logon;
// DELE only marks, QUIT deletes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/servers/AuthPenalty.h"
#include "gateway/servers/Pop3ProxySession.h"
#include "gateway/servers/UserDirectory.h"

class Pop3ServerSession : public Pop3ProxySession {
 public:
  // `users` outlives the session.
  Pop3ServerSession(std::string spoolRoot, const UserDirectory* users);

  std::string Greeting() override { return "+OK VELKOR POP3 Server ready\r\n"; }
  std::string LineTooLongReply() override { return "-ERR line too long\r\n"; }
  std::string IdleTimeoutReply() override { return "-ERR idle time-out\r\n"; }

  // Shared per-address delay for failed logons; none when not set.
  void SetAuthPenalty(AuthPenalty* penalty) { penalty_ = penalty; }

  // The mailbox directory of `user` below `spoolRoot`.
  static std::string MailboxDirectory(const std::string& spoolRoot, const std::string& user);

 protected:
  bool LoggedOn() const override { return loggedOn_; }

  std::string Dele(const std::string& argument) override;
  std::string Retr(const std::string& argument) override;
  std::string List(const std::string& argument) override;
  std::string Quit() override;
  std::string Stat() override;
  std::string Pass(const std::string& argument) override;
  std::string User(const std::string& argument) override;
  std::string Noop() override;
  std::string Last() override;
  std::string Rset() override;
  std::string Top(const std::string& argument) override;
  std::string Rpop(const std::string& argument) override;
  std::string Uidl(const std::string& argument) override;
  std::string Capa() override;
  std::string Stls() override;

 private:
  void LoadMailbox();
  // Message n (1-based) when it is in the list.
  const std::string* MessagePath(const std::string& argument) const;
  // The size of a message file that can be opened now.
  static std::optional<uint64_t> OpenableSize(const std::string& path);
  // "<unique id>,S=<size>" of a message that can be opened now.
  static std::optional<std::string> UniqueIdLine(const std::string& path);

  std::string spoolRoot_;
  const UserDirectory* users_;
  bool loggedOn_ = false;
  int logonFailures_ = 0;
  AuthPenalty* penalty_ = nullptr;
  std::vector<std::string> messages_;     // full paths, message n is entry n-1
  std::vector<std::string> deleteList_;   // marked by DELE, removed at QUIT
};

// True when `user` can name a directory below "Outgoing" and nothing else:
// not empty, no "/", no "..", no NUL.
bool IsSafeMailboxName(const std::string& user);

// A unique id for the mail file at `path` (RFC 1939 7): an MD5 over its name,
// inode, modification time, size and first bytes, in hex. It stays the same
// across sessions and restarts, and a later mail that gets the same reusable
// fax_XXXX name gets another id. Empty when the file cannot be read.
std::string MailUniqueId(const std::string& path);

// TOP's body: the header, the blank line and the first `bodyLines` lines of
// the body, dot-stuffed and ended like DotStuffedMultiline().
std::string HeaderAndFirstLines(const std::string& text, std::size_t bodyLines);

// RETR's body: the text with a "." put before every line that begins with
// one (RFC 1939), ended by ".\r\n" on a line of its own.
std::string DotStuffedMultiline(const std::string& text);
