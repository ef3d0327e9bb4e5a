// The gateway's SMTP session: greets as "VELKOR ESMTP Proxy", offers AUTH
// against the fax users and stores each complete message in the inbound spool.
#pragma once

#include <string>

#include "gateway/servers/SmtpProxySession.h"

namespace sys {
class DirectorySyncGroups;
}
class SpoolReservations;

class SmtpServerSession : public SmtpProxySession {
 public:
  // `spoolRoot` is the spool directory of the settings; `users` outlives the session.
  SmtpServerSession(std::string spoolRoot, const UserDirectory* users, SmtpLimits limits = {});

  std::string Greeting() override { return "220 VELKOR ESMTP Proxy ready\r\n"; }
  bool RelayAllowed() const override { return true; }
  // The text goes to a fax_XXXX.tmp in "<spool root>/Incomming" as it arrives...
  std::unique_ptr<MessageSink> OpenMessage() override;
  // ...and becomes fax_XXXX.eml here.
  bool MailComplete(MessageSink& message) override;
  // Lets the spool's directory syncs be shared with the other sessions that
  // use `syncs` (it outlives the session); without it each mail syncs alone.
  void SetDirectorySyncs(sys::DirectorySyncGroups* syncs) { directorySyncs_ = syncs; }
  // Durable reserved names for the spool files; outlives the session.
  void SetReservations(SpoolReservations* reservations) { reservations_ = reservations; }

 private:
  std::string spoolRoot_;
  sys::DirectorySyncGroups* directorySyncs_ = nullptr;
  SpoolReservations* reservations_ = nullptr;
};
