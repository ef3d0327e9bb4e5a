// The SMTP conversation of one connection: envelope commands, AUTH, and the
// message text after DATA, which is handed to MailComplete() at the final
// ".". No relaying, no delivery, no sender checks; the gateway's own class
// (SmtpServerSession) stores the message in the inbound spool.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gateway/servers/UserDirectory.h"
#include "gateway/shell/ProtocolSession.h"
#include "mail/CAuthMechanism.h"
#include "mail/CDataString.h"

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

  virtual bool RelayAllowed() const { return false; }
  // The message is complete; false when it could not be kept (the client
  // then gets 451 instead of 250).
  virtual bool MailComplete(const CDataString& message);
  // "<code> <table text>\r\n", traced.
  virtual std::string Reply(int code);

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
  std::string Mail(const std::string& argument, State state);
  std::string Rcpt(const std::string& argument);
  std::string Data();
  std::string Rset();
  std::string Ehlo();
  std::string Help();
  std::string Quit();
  std::string Auth(const std::string& argument);
  std::string AuthStep(const std::string& line);
  void EnterState(State state);
  void RecreateMessageBuffer();

  SmtpLimits limits_;
  State state_ = kIdle;
  State stateAfterData_ = kIdle;
  bool inAuth_ = false;
  bool authenticated_ = false;
  const CAuthMechanism* mechanism_ = nullptr;  // registry-owned
  AuthServerExchange exchange_;                // this session's AUTH progress
  const UserDirectory* userDirectory_ = nullptr;
  std::string sender_;
  CDataString message_;
  bool messageTooLarge_ = false;
  std::vector<std::string> recipients_;
  std::string queuedAs_;
};
