// Collects fax mails from the external POP3 mailbox into the inbound spool.
// A mail is deleted on the server only after it is safely on our disk; the
// unique ids of mails spooled but not yet deleted are kept in a file, so a
// crash between the two never makes the same mail a fax twice.
#pragma once

#include <set>
#include <string>

#include "gateway/dispatch/UserMessages.h"
#include "mail/CPOP3Client.h"

namespace dispatch {

// "<spool root>/pop3-taken.txt": one unique id a line.
std::string TakenListPath(const std::string& spoolRoot);

class ExternalMailbox : public CPOP3Client {
 public:
  ExternalMailbox(std::string spoolRoot, UserMessages messages);

  bool OnMail(const std::string& text, CMailMessage& message) override;
  void OnDeleted(const std::string& uid) override;
  bool AlreadyTaken(const std::string& uid) override;
  void OnTooLarge(int number, std::size_t size) override;

  int Spooled() const { return spooled_; }

 private:
  bool SaveTaken();

  std::string spoolRoot_;
  std::string server_;
  UserMessages messages_;
  std::set<std::string> taken_;
  int spooled_ = 0;
};

struct ExternalAccount {
  std::string server;
  int port = 110;
  std::string user;
  std::string password;
  MailSecurity security = MailSecurity::kNone;
  std::string caFile;  // empty: the system's authorities
};

// One collection pass: connect, spool every mail, disconnect. Returns the
// number of mails put into the spool.
int FetchExternalMail(const ExternalAccount& account, const std::string& spoolRoot, const UserMessages& messages);

}  // namespace dispatch
