// See ExternalMailbox.h. The order per mail: spool file committed (fsync,
// rename), unique id recorded (atomic file), DELE, id forgotten.
#include "gateway/dispatch/ExternalMailbox.h"

#include <fstream>
#include <sstream>

#include "gateway/servers/InboundSpool.h"
#include "mail/CMailMessage.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace dispatch {

std::string TakenListPath(const std::string& spoolRoot) { return sys::JoinPath(spoolRoot, "pop3-taken.txt"); }

ExternalMailbox::ExternalMailbox(std::string spoolRoot, UserMessages messages)
    : spoolRoot_(std::move(spoolRoot)), messages_(std::move(messages)) {
  std::ifstream in(TakenListPath(spoolRoot_));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) taken_.insert(line);
  }
}

bool ExternalMailbox::SaveTaken() {
  std::string text;
  for (const std::string& uid : taken_) text += uid + "\n";
  std::error_code error = sys::WriteFileAtomically(TakenListPath(spoolRoot_), text);
  if (!error) return true;
  messages_.Activity("The list of collected mails " + TakenListPath(spoolRoot_) + " could not be written: " +
                     error.message());
  return false;
}

bool ExternalMailbox::OnMail(const std::string& text, CMailMessage& message) {
  messages_.Activity("Mail " + message.fromAddress + "-" + message.subject);
  SpoolResult stored = StoreInboundMail(InboundSpoolDirectory(spoolRoot_), text);
  if (stored.path.empty()) {
    // Left on the server for a later pass; the pass ends here since the next
    // mail would meet the same disk.
    const std::string why = "Mail " + message.fromAddress + "-" + message.subject +
                            " could not be put into the spool and stays on the server: " + stored.error.message();
    messages_.Activity(why);
    messages_.Notice(why);
    return false;
  }
  ++spooled_;
  if (CurrentUid().empty()) return true;
  taken_.insert(CurrentUid());
  // The mail is on our disk either way: a record that could not be written
  // only loses the protection against a crash before the DELE.
  SaveTaken();
  return true;
}

void ExternalMailbox::OnDeleted(const std::string& uid) {
  if (taken_.erase(uid)) SaveTaken();
}

bool ExternalMailbox::AlreadyTaken(const std::string& uid) { return taken_.count(uid) != 0; }

void ExternalMailbox::OnTooLarge(int number, std::size_t size) {
  const std::string text = "Mail " + std::to_string(number) + " in the external mailbox has " +
                           std::to_string(size) + " bytes, more than " + std::to_string(sizeLimit) +
                           ", and was left on the server";
  messages_.Activity(text);
  messages_.Notice(text);
}

int FetchExternalMail(const ExternalAccount& account, const std::string& spoolRoot, const UserMessages& messages) {
  ExternalMailbox mailbox(spoolRoot, messages);
  mailbox.userName = account.user;
  mailbox.password = account.password;
  mailbox.port = account.port;
  mailbox.security = account.security;
  mailbox.caFile = account.caFile;
  if (mailbox.Connect(account.server) == -1) {
    if (!mailbox.TlsError().empty()) {
      messages.Activity("TLS with " + account.server + ":" + std::to_string(account.port == 0 ? 110 : account.port) +
                        " refused: " + mailbox.TlsError());
    }
    messages.Activity("Connection to " + account.server + ":" + std::to_string(account.port == 0 ? 110 : account.port) +
                      " failed");
    return 0;
  }
  if (!mailbox.LoggedOn()) {
    messages.Activity("Logon to " + account.server + " as " + account.user + " failed: " + mailbox.LastResponse());
  }
  mailbox.GetAllMails();
  mailbox.Disconnect();
  return mailbox.Spooled();
}

}  // namespace dispatch
