// The SMTP conversation of one connection: envelope commands, AUTH, and the
// message text after DATA, which goes line by line into the MessageSink that
// OpenMessage() gave and is handed to MailComplete() at the final ".". No relaying, no delivery, no sender checks; the gateway's own class
// (SmtpServerSession) stores the message in the inbound spool.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gateway/servers/UserDirectory.h"
#include "gateway/shell/ProtocolSession.h"
#include "mail/CAuthMechanism.h"
#include "gateway/servers/AuthPenalty.h"
#include "gateway/servers/MessageSink.h"

// What a public-facing SMTP session refuses to hold.
struct SmtpLimits {
  std::size_t maxMessageBytes = 64u << 20;  // larger messages get 552
  std::size_t maxRecipients = 1000;         // further RCPTs get 452
};

class SmtpProxySession : public ProtocolSession {
 public:
  enum State {
    kIdle = 0,
    kData = 1,   // reading message text
    kMail = 2,
    kSend = 3,
    kSoml = 4,
    kSaml = 5,
  };

  explicit SmtpProxySession(SmtpLimits limits = {});

  // A line framed with CR LF on both sides.
  std::string ProcessLine(const std::string& line) override;
  std::string ProcessFramedLine(const std::string& line, const LineFraming& framing) override;
  std::string Greeting() override { return "250 Harlund SMTP Proxy ready\r\n"; }
  std::string IdleTimeoutReply() override { return Reply(421); }
  // Inside DATA an LF-only client's lines stay apart.
  bool BareLfEndsLine() const override { return state_ == kData && !inAuth_; }

  virtual bool RelayAllowed() const { return false; }
  // Where the text of a new message goes; called at each DATA.
  virtual std::unique_ptr<MessageSink> OpenMessage();
  // The message is complete; false when it could not be kept (the client
  // then gets 451 instead of 250). The sink is dropped afterwards.
  virtual bool MailComplete(MessageSink& message);
  // "<code> <table text>\r\n" with "<domain>" as ServerName(), traced.
  virtual std::string Reply(int code);
  // The name the server gives itself in EHLO, 220, 221 and 421.
  const std::string& ServerName() const { return serverName_; }

  // AUTH before MAIL, and the logged-on user's address as the envelope
  // sender and in From (setting RequireAuth); off by default.
  void SetRequireAuth(bool on) { requireAuth_ = on; }
  // Shared per-address delay for failed logons; none when not set.
  void SetAuthPenalty(AuthPenalty* penalty) { penalty_ = penalty; }

  State CurrentState() const { return state_; }
  const std::string& Sender() const { return sender_; }
  const std::vector<std::string>& Recipients() const { return recipients_; }
  bool Authenticated() const { return authenticated_; }

 protected:
  void SetUserDirectory(const UserDirectory* directory) { userDirectory_ = directory; }
  // The id a kept mail is known by from now on; the 250 reply names it
  // ("queued as ID"), so the sender can find the mail's lines by it.
  void SetQueuedAs(std::string mailId) { queuedAs_ = std::move(mailId); }

 private:
  std::string Command(const std::string& line);
  std::string DataLine(const std::string& line, const LineFraming& framing);
  std::string EndOfMessage();
  // Whether `address` is the logged-on user's own (RequireAuth).
  bool IsOwnAddress(const std::string& address) const;
  std::string Mail(const std::string& argument, State state);
  std::string Rcpt(const std::string& argument);
  std::string Data();
  std::string Rset();
  std::string Ehlo();
  std::string Help();
  std::string Quit();
  std::string Auth(const std::string& argument);
  std::string StartTls(const std::string& argument);
  std::string AuthStep(const std::string& line);
  void EnterState(State state);
  void DropMessage();

  SmtpLimits limits_;
  std::string serverName_;
  State state_ = kIdle;
  State stateAfterData_ = kIdle;
  bool inAuth_ = false;
  bool authenticated_ = false;
  int authFailures_ = 0;
  bool requireAuth_ = false;
  std::string authenticatedUser_;
  std::string header_;     // the message's header so far, while RequireAuth
  bool inHeader_ = false;
  AuthPenalty* penalty_ = nullptr;
  const CAuthMechanism* mechanism_ = nullptr;  // registry-owned
  AuthServerExchange exchange_;                // this session's AUTH progress
  const UserDirectory* userDirectory_ = nullptr;
  std::string sender_;
  std::unique_ptr<MessageSink> message_;  // only while DATA runs
  bool messageTooLarge_ = false;
  std::vector<std::string> recipients_;
  std::string queuedAs_;
};
