// See SmtpServerSession.h.
#include "gateway/servers/SmtpServerSession.h"

#include "gateway/servers/InboundSpool.h"
#include "platform/sys/GroupSync.h"
#include "trace/TraceLine.h"

SmtpServerSession::SmtpServerSession(std::string spoolRoot, const UserDirectory* users,
                                     SmtpLimits limits)
    : SmtpProxySession(limits), spoolRoot_(std::move(spoolRoot)) {
  SetUserDirectory(users);
}

std::unique_ptr<MessageSink> SmtpServerSession::OpenMessage() {
  std::string directory = InboundSpoolDirectory(spoolRoot_);
  sys::GroupSync* sync = directorySyncs_ ? &directorySyncs_->For(directory) : nullptr;
  return std::make_unique<InboundSpoolFile>(std::move(directory), sync, reservations_);
}

bool SmtpServerSession::MailComplete(MessageSink& message) {
  // The whole text, NUL bytes included: cutting at the first NUL would lose
  // the rest of the mail without telling anyone.
  // OpenMessage() above made it.
  SpoolResult stored = static_cast<InboundSpoolFile&>(message).Commit();
  if (stored.error) {
    TraceLine("SMTP spool write failed in %s: %s", spoolRoot_.c_str(),
              stored.error.message().c_str());
    return false;
  }
  TraceLine("SMTP mail stored as %s (%zu bytes)", stored.path.c_str(), message.Length());
  SetQueuedAs(MailIdOfSpoolPath(stored.path));
  return true;
}
