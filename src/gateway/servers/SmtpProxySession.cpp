// See SmtpProxySession.h. Every reply is built by Reply() or returned from
// one handler, every state change goes through EnterState(); both are traced.
#include "gateway/servers/SmtpProxySession.h"

#include "gateway/servers/CommandLine.h"
#include "gateway/servers/SmtpReply.h"
#include "mail/AuthMechanismRegistry.h"
#include "platform/sys/ComputerName.h"
#include "trace/TraceLine.h"

namespace {

// Returned both for a mechanism name the registry does not know and for any AUTH while no user
// directory is set.
constexpr const char* kUnrecognizedMechanism = "504 5.7.4 Unrecognized authentication type.\r\n";
constexpr const char* kAuthenticated = "235 2.0.0 OK Authenticated\r\n";
constexpr const char* kAuthFailed = "535 5.7.3 Authentication unsuccessful.\r\n";
constexpr const char* kAuthCancelled = "501 5.7.0 Authentication cancelled.\r\n";
// Bound on header_, which is collected only under RequireAuth for the From check.
constexpr std::size_t kMaxHeaderKept = 64 * 1024;
constexpr const char* kHelpLine = "DATA, HELO, EHLO, MAIL, SEND, SOML, SAML, QUIT, RCPT, RSET, VRFY\r\n";

}  // namespace

SmtpProxySession::SmtpProxySession(SmtpLimits limits)
    : limits_(limits), serverName_(sys::ComputerName()) {}

std::string SmtpProxySession::ProcessLine(const std::string& line) {
  return ProcessFramedLine(line, LineFraming{});
}

// AUTH continuation lines are checked first, so a base64 response is never read as a command or as
// message text. Outside AUTH, lines go to the message while DATA runs and to the command parser
// otherwise.
std::string SmtpProxySession::ProcessFramedLine(const std::string& line, const LineFraming& framing) {
  if (inAuth_) return AuthStep(line);
  if (state_ == kData) return DataLine(line, framing);
  return Command(line);
}

std::string SmtpProxySession::Command(const std::string& line) {
  TraceLine("SMTP command %s", line.c_str());
  CommandLine command = SplitCommandLine(line);
  const std::string& verb = command.verb;
  if (verb == "helo") return "250 OK \r\n";
  if (verb == "ehlo") return Ehlo();
  if (verb == "noop") return "250\r\n";
  if (verb == "mail") return Mail(command.argument, kMail);
  if (verb == "send") return Mail(command.argument, kSend);
  if (verb == "soml") return Mail(command.argument, kSoml);
  if (verb == "saml") return Mail(command.argument, kSaml);
  if (verb == "rcpt") return Rcpt(command.argument);
  if (verb == "data") return Data();
  if (verb == "rset") return Rset();
  if (verb == "vrfy") return Reply(551);
  if (verb == "help") return Help();
  if (verb == "quit") return Quit();
  if (verb == "auth") return Auth(command.argument);
  if (verb == "starttls") return StartTls(command.argument);
  return Reply(500);
}

std::string SmtpProxySession::Reply(int code) {
  std::string reply = FormatSmtpReply(code, serverName_);
  TraceLine("SMTP reply %d %s", code, SmtpReplyText(code));
  return reply;
}

void SmtpProxySession::EnterState(State state) {
  if (state != state_) TraceLine("SMTP state %d -> %d", int(state_), int(state));
  state_ = state;
}

void SmtpProxySession::DropMessage() {
  message_.reset();
  messageTooLarge_ = false;
}

std::unique_ptr<MessageSink> SmtpProxySession::OpenMessage() {
  return std::make_unique<MemoryMessageSink>();
}

bool SmtpProxySession::MailComplete(MessageSink&) { return true; }

std::string SmtpProxySession::Ehlo() {
  std::string names;
  // Each mechanism name is followed by a blank, and the same list is offered twice: once as AUTH
  // and once in the older AUTH= form.
  for (const CAuthMechanism* mechanism : RegisteredMechanisms()) names += mechanism->Name() + " ";
  // RFC 5321 4.1.1.1: the first line of the EHLO reply names the server.
  std::string startTls = TlsAvailable() && !TlsActive() ? "250-STARTTLS\r\n" : "";
  return "250-" + serverName_ + "\r\n" + startTls + "250-AUTH " + names + "\r\n250-AUTH=" + names +
         "\r\n250 OK \r\n";
}

bool SmtpProxySession::IsOwnAddress(const std::string& address) const {
  std::string own = userDirectory_ ? userDirectory_->AddressOf(authenticatedUser_) : std::string();
  return !own.empty() && ToLowerAscii(TrimBlanks(address)) == ToLowerAscii(TrimBlanks(own));
}

std::string SmtpProxySession::Mail(const std::string& argument, State state) {
  // A new transaction starts with no recipients (RFC 5321 4.1.1.2); keeping
  // the old ones would grow the list over a long session until RCPT fails.
  recipients_.clear();
  // The new state (MAIL, SEND, SOML or SAML) is entered only after both checks pass. A refused
  // MAIL still leaves the recipients emptied and keeps the previous sender and state.
  if (requireAuth_ && !authenticated_) return Reply(530);
  if (requireAuth_ && !IsOwnAddress(ParseSmtpAddress(argument))) {
    TraceLine("SMTP sender %s refused for user=%s", ParseSmtpAddress(argument).c_str(),
              authenticatedUser_.c_str());
    return Reply(550);
  }
  sender_ = ParseSmtpAddress(argument);
  EnterState(state);
  return Reply(250);
}

std::string SmtpProxySession::Rcpt(const std::string& argument) {
  if (state_ == kIdle) return Reply(503);
  // Checked before adding, so with the default limit of 1000 the 1001st RCPT gets 452 and the list
  // never grows past the limit.
  if (recipients_.size() >= limits_.maxRecipients) return Reply(452);
  recipients_.push_back(TrimBlanks(ToLowerAscii(ParseSmtpAddress(argument))));
  return Reply(250);
}

std::string SmtpProxySession::Data() {
  if (state_ == kIdle) return Reply(503);
  // The transaction state is saved so that after the final "." the session goes back to it rather
  // than to idle.
  stateAfterData_ = state_;
  EnterState(kData);
  // Dropping first also clears a messageTooLarge_ left from an earlier DATA before the new sink is
  // opened.
  DropMessage();
  message_ = OpenMessage();
  header_.clear();
  inHeader_ = requireAuth_;
  return Reply(354);
}

std::string SmtpProxySession::DataLine(const std::string& line, const LineFraming& framing) {
  // Only "\r\n.\r\n" ends the message; a "." reached through a bare CR or LF
  // is text, or a relay could smuggle a second mail past us.
  if (line == "." && framing.crlfBounded) return EndOfMessage();
  // Undo the client's dot-stuffing (RFC 5321 4.5.2).
  std::string_view text = line;
  // A lone "." is not stripped, so a "." reached through a bare CR or LF is stored as a
  // one-character line; "..x" becomes ".x".
  if (text.size() > 1 && text.front() == '.') text.remove_prefix(1);
  // This test must come before the size check: after an overflow message_ is null, and every line
  // up to the final "." is dropped with no reply.
  if (messageTooLarge_) return {};
  // The 2 counts the CR LF appended below; e.g. with 100 bytes stored, a 10-byte line needs 112
  // bytes within the limit.
  if (message_->Length() + text.size() + 2 > limits_.maxMessageBytes) {
    // Drop what we have and swallow the rest until the final ".".
    message_.reset();
    messageTooLarge_ = true;
    TraceLine("SMTP message exceeds %zu bytes, discarding", limits_.maxMessageBytes);
    return {};
  }
  message_->Append(text);
  message_->Append("\r\n");
  if (inHeader_) {
    // Only the header is kept, and only so much of it: From must be early.
    if (text.empty() || header_.size() > kMaxHeaderKept) inHeader_ = false;
    else header_.append(text).append("\r\n");
  }
  return {};
}

std::string SmtpProxySession::EndOfMessage() {
  // The saved transaction state is restored on every outcome, including a refused or oversized
  // message.
  EnterState(stateAfterData_);
  if (messageTooLarge_) {
    DropMessage();
    return Reply(552);
  }
  // Under RequireAuth the From header must also be the user's own address, looked up only in the
  // lines collected in header_.
  if (requireAuth_ && !IsOwnAddress(HeaderAddress(HeaderFieldValue(header_, "From")))) {
    TraceLine("SMTP mail with From %s refused for user=%s",
              HeaderAddress(HeaderFieldValue(header_, "From")).c_str(), authenticatedUser_.c_str());
    DropMessage();
    return Reply(550);
  }
  TraceLine("Finished data, processing mail");
  // Cleared so an id set for an earlier mail cannot appear in this reply; MailComplete may set a
  // new one through SetQueuedAs.
  queuedAs_.clear();
  bool kept = MailComplete(*message_);
  DropMessage();
  if (!kept) return Reply(451);
  if (queuedAs_.empty()) return Reply(250);
  TraceLine("SMTP reply 250 queued as %s", queuedAs_.c_str());
  return "250 " + std::string(SmtpReplyText(250)) + ": queued as " + queuedAs_ + "\r\n";
}

std::string SmtpProxySession::Rset() {
  EnterState(kIdle);
  recipients_.clear();
  sender_.clear();
  DropMessage();
  return Reply(250);
}

std::string SmtpProxySession::Help() { return kHelpLine + Reply(250); }

std::string SmtpProxySession::Quit() {
  SetFinished();
  // RFC 5321 4.1.1.10: clients that check the code (smtplib's context
  // manager, swaks) take anything but 221 as a failed session.
  return Reply(221);
}

std::string SmtpProxySession::StartTls(const std::string& argument) {
  // Order of checks: no TLS at all gives 502, TLS already running gives 503, and any argument
  // gives 501.
  if (!TlsAvailable()) return Reply(502);
  if (TlsActive()) return Reply(503);
  if (!argument.empty()) return Reply(501);
  // RFC 3207 4.2: nothing learnt before TLS counts afterwards.
  EnterState(kIdle);
  recipients_.clear();
  sender_.clear();
  DropMessage();
  authenticated_ = false;
  authenticatedUser_.clear();
  RequestStartTls();
  return "220 2.0.0 Ready to start TLS\r\n";
}

std::string SmtpProxySession::Auth(const std::string& argument) {
  CommandLine words = SplitCommandLine(argument);  // mechanism name, initial response
  std::string initialResponse = TrimBlanks(words.argument);
  // Without a user directory no mechanism is looked up, and AUTH is refused as unrecognized.
  mechanism_ = userDirectory_ ? FindMechanism(words.verb) : nullptr;
  if (!mechanism_) return kUnrecognizedMechanism;
  if (penalty_) penalty_->BeforeAttempt(PeerAddress());

  exchange_ = AuthServerExchange{};
  exchange_.serverName = serverName_;
  exchange_.credentialLookup = userDirectory_;
  std::string challenge;
  int status = mechanism_->ServerStart(exchange_, challenge);
  // An initial response on the AUTH line goes straight to the first step, with no 334 round trip;
  // the start status is then not used.
  if (!initialResponse.empty()) return AuthStep(initialResponse);
  inAuth_ = true;
  // E.g. a mechanism that speaks first sends "334 <challenge>"; otherwise the client gets "334 "
  // and answers with its response.
  return status == kAuthFirstChallenge ? "334 " + challenge + "\r\n" : "334 \r\n";
}

std::string SmtpProxySession::AuthStep(const std::string& line) {
  // Cleared first, so every reply below except a further challenge ends the exchange and the next
  // line is a command again.
  inAuth_ = false;
  if (!mechanism_) return kUnrecognizedMechanism;
  // RFC 4954: "*" cancels the exchange.
  if (line == "*") return kAuthCancelled;
  std::string challenge;
  int status = mechanism_->ServerStep(exchange_, line, challenge);
  if (status == kAuthNextChallenge) {
    inAuth_ = true;
    return "334 " + challenge + "\r\n";
  }
  authenticated_ = status == kAuthAccepted;
  TraceLine("SMTP authentication user=%s address=%s result=%s", exchange_.user.c_str(),
            PeerAddress().c_str(), authenticated_ ? "ok" : "refused");
  if (authenticated_) {
    authenticatedUser_ = exchange_.user;
    if (penalty_) penalty_->Succeeded(PeerAddress());
    return kAuthenticated;
  }
  if (penalty_) penalty_->Failed(PeerAddress());
  // The counter lives as long as the connection. Once it reaches kFailuresPerConnection, the
  // session ends with 535 followed by 421.
  if (++authFailures_ < AuthPenalty::kFailuresPerConnection) return kAuthFailed;
  // A guesser gets a new connection at most, and waits longer there.
  SetFinished();
  return kAuthFailed + Reply(421);
}
