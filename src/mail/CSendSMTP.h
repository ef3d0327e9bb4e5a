// The SMTP client: delivers one composed mail to its recipients through a
// smarthost or the recipient domains' mail exchangers, with optional AUTH.
// Failures are rescheduled into the outgoing spool or answered with a
// failure mail to the sender; the retry queue and its runner send them later.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/MailSecurity.h"

class ClientSocket;
class MxResolver;
class SmtpReplyReader;

class CSendSMTP {
 public:
  // SendMessage / SendMail results, and OnError types.
  static constexpr int kDelivered = 0;
  static constexpr int kTransportFailure = 1;  // also a 4xx reply: try again later
  static constexpr int kRejected = 2;          // a 5xx reply
  static constexpr int kNoMailExchanger = 3;
  static constexpr int kStopped = 4;

  CSendSMTP();
  CSendSMTP(const CSendSMTP&) = default;
  CSendSMTP& operator=(const CSendSMTP&) = default;
  virtual ~CSendSMTP() = default;

  int lastReplyCode = 0;
  MxResolver* resolver = nullptr;  // null: the process-wide resolver
  int socketTimeoutMs = 30000;
  int tries = 0;
  std::time_t scheduleTime = 0;
  int lastSocketError = 0;
  std::string errorText;
  std::string reserved;
  std::string smarthost;  // empty: deliver by MX
  uint16_t port = 25;
  uint16_t mxPort = 25;  // port of the mail exchangers (tests use a high one)
  std::string heloName;  // empty: this machine's name
  // Addresses; one may carry a route after its domain: "user@dom:relay[:port]".
  std::vector<std::string> recipients;
  std::string sender;  // envelope sender; empty for failure mails ("<>")
  uint8_t important = 0;
  uint8_t offline = 0;
  std::string text;   // the whole message; empty: loaded from the spool file
  std::string msgId;  // name of the spool file, empty while not spooled
  bool useAuth = false;
  std::string authUser;
  std::string authPassword;
  bool loginInitialResponse = true;  // AUTH LOGIN carries the user name (gateway)
  // How each session is protected: TLS from the first byte (465), STARTTLS
  // after EHLO (587), or not at all. With TLS asked for, a failure to set it
  // up ends the session before anything else is sent: a transport failure,
  // so the mail stays spooled for the next try.
  MailSecurity security = MailSecurity::kNone;
  std::string caFile;      // trusted authorities (PEM); empty: the system's
  bool verifyPeer = true;  // certificate chain and host name checked
  // Told why TLS with a server could not be set up ("TLS with host:port
  // refused: ..."); the gateway shows it as an activity line.
  std::function<void(const std::string&)> onTlsFailure;
  std::string spoolDirectory;        // set from the "MailSpooler" group
  std::function<std::time_t()> clock;  // wall clock; tests inject their own

  virtual void BeforeSend() {}
  // Handles a failed delivery to `destination` (type 1, 2 or 3): reschedules
  // or writes the failure mail. Returns true (handled).
  virtual bool OnError(int type, const std::string& destination);
  // Assigns a new msgId and writes the spool file atomically. False when the
  // file could not be written (traced).
  virtual bool WriteSpoolFile();
  virtual bool IsLocalRecipient(const std::string& /*address*/) { return false; }

  // Delivers to all recipients, one destination at a time. True when the
  // spool file may be removed (every failure was handed to OnError).
  bool Send();
  // Delivers to the recipients of one destination ("domain" or
  // "domain:relay[:port]"). 0, or 4 when stopped.
  int SendMail(const std::string& destination);
  // One SMTP session: 0 delivered, 1 transport failure, 2 rejected, 4 stopped.
  int SendMessage(const std::string& domain, const std::string& server,
                  const std::string& destination, uint16_t serverPort);

  bool RemoveFromSpool() const;
  // Fills `text` from the spool file when it is empty. The spool header block
  // is not part of the message and is left out.
  bool LoadSpoolText();
  std::string SpoolPath() const;
  std::time_t Now() const;

 private:
  struct Session;
  enum class Reply { kGood, kTemporary, kRejected, kTransport, kStopped };

  bool SendString(Session& session, const char* format, ...) __attribute__((format(printf, 3, 4)));
  Reply CheckServerResult(Session& session);
  int DoHello(Session& session);
  int StartTlsAfterHello(Session& session);
  bool StartTls(Session& session);
  int TlsFailure(Session& session, const std::string& why);
  int Authenticate(Session& session, const std::vector<std::string>& ehloLines);
  bool SendData(Session& session);
  int TransportFailure(Session& session);
  bool BelongsTo(const std::string& recipient, const std::string& domain,
                 const std::string& destination);
  void Spool(std::unique_ptr<CSendSMTP> followUp) const;
  std::unique_ptr<CSendSMTP> MakeFollowUp() const;
};
