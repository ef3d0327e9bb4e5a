// Delivery by smarthost or MX, the SMTP session, and the hand-over of
// failures to the retry policy. Replies are read whole (multi-line aware)
// with the socket time-out; nothing waits a fixed time.
#include "mail/CSendSMTP.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "mail/AuthMechanismRegistry.h"
#include "mail/CAuthMechanism.h"
#include "mail/ClientSocket.h"
#include "mail/FailureMail.h"
#include "mail/MailSpoolerSettings.h"
#include "mail/MxResolver.h"
#include "mail/SendSmtpTexts.h"
#include "mail/SmtpDataEncoder.h"
#include "mail/SmtpReply.h"
#include "mail/SmtpRetryPolicy.h"
#include "mail/SmtpRetryQueue.h"
#include "mail/SpoolFile.h"
#include "mail/StopFlag.h"
#include "mail/TlsContext.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/ComputerName.h"
#include "platform/sys/SysPaths.h"
#include "platform/sys/TempNames.h"
#include "trace/TraceLine.h"

namespace {
// Example: a command of 600 characters makes vsnprintf return 600, which SendString detects as
// cut.
constexpr std::size_t kCommandBuffer = 512;  // 511 characters, CR LF included
// Distinct from -1 so callers do not run TransportFailure again on a socket already closed and
// reported.
constexpr int kTlsFailed = -2;               // DoHello: reported, socket closed

// An EHLO keyword line "250-STARTTLS" / "250 STARTTLS".
bool OffersKeyword(const std::vector<std::string>& ehloLines, const char* keyword) {
  const std::size_t length = std::strlen(keyword);
  for (const std::string& line : ehloLines) {
    // Skips the code and separator such as "250-" and compares without case; the keyword must end
    // the line or be followed by a blank, so "250 AUTH PLAIN" matches AUTH but "250-STARTTLSX"
    // does not match STARTTLS.
    if (line.size() < 4 + length || strncasecmp(line.c_str() + 4, keyword, length) != 0) continue;
    if (line.size() == 4 + length || line[4 + length] == ' ') return true;
  }
  return false;
}

std::string DomainOf(const std::string& address) {
  const auto at = address.find('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

std::string CutRoute(const std::string& address) {
  const auto at = address.find('@');
  const auto colon = address.find(':', at == std::string::npos ? 0 : at);
  return colon == std::string::npos ? address : address.substr(0, colon);
}

void TraceSchedule(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // struct tm counts months from 0 and years from 1900, hence the corrections.
  TraceLine("Message scheduled to %d.%d.%d %d:%d:%d", local.tm_mday, local.tm_mon + 1,
            local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}
}  // namespace

// One per SendMessage attempt; the reader can hold bytes that came after a reply, which
// StartTlsAfterHello checks.
struct CSendSMTP::Session {
  std::string server;
  uint16_t port = 0;
  ClientSocket socket;
  SmtpReplyReader reader;
  SmtpReply reply;
};

CSendSMTP::CSendSMTP() : spoolDirectory(MailSpoolerSettings::Instance().SpoolDirectory()) {}

// A set clock replaces the system time for all scheduling.
std::time_t CSendSMTP::Now() const { return clock ? clock() : std::time(nullptr); }

std::string CSendSMTP::SpoolPath() const { return sys::JoinPath(spoolDirectory, msgId + kSpoolSuffix); }

bool CSendSMTP::Send() {
  try {
    BeforeSend();
    LoadSpoolText();
    // A spool entry without recipients is removed and counts as done.
    if (recipients.empty()) {
      RemoveFromSpool();
      return true;
    }
    std::vector<std::string> handled;
    bool any = false;
    bool stopped = false;
    for (const std::string& recipient : recipients) {
      const std::string destination = DomainOf(recipient);
      if (recipient.find('@') == std::string::npos) continue;
      bool seen = false;
      // Each destination gets one session even with several recipients there, since SendMessage
      // sends RCPT for all recipients belonging to it.
      for (const auto& h : handled) seen = seen || h == destination;
      if (seen) continue;
      TraceLine("CSendSMTP::Send Sending Message");
      const int result = SendMail(destination);
      any = true;
      // SendMail returns 0 also after a failure handed to OnError, which spools its own retry or
      // failure mail; only a stop keeps this spool file.
      stopped = stopped || result != 0;
      handled.push_back(destination);
      TraceLine("CSendSMTP::Send Sending Message OK");
    }
    // A stopped delivery keeps the spool file; it is sent again later.
    if (!any || stopped) return false;
    TraceLine("remove from spool");
    RemoveFromSpool();
    return true;
  } catch (...) {
    // Any exception keeps the spool file for a later attempt.
    TraceLine(2, "Absturz in Send()");
    return false;
  }
}

int CSendSMTP::SendMail(const std::string& destination) {
  std::string domain = destination;
  std::string relay = smarthost;
  uint16_t relayPort = port;
  // "example.org:relay.host:2525" gives domain example.org, relay relay.host and port 2525;
  // without a port, or with one outside 1 to 65535, port 25 is used. Without a colon the smarthost
  // and port fields apply.
  const auto colon = destination.find(':');
  if (colon != std::string::npos) {
    domain = destination.substr(0, colon);
    relay = destination.substr(colon + 1);
    const auto second = relay.find(':');
    if (second != std::string::npos) {
      const int routePort = std::atoi(relay.c_str() + second + 1);
      relay.resize(second);
      relayPort = routePort > 0 && routePort < 65536 ? static_cast<uint16_t>(routePort) : 25;
    } else {
      relayPort = 25;
    }
  }
  // A relay gets exactly one attempt; no MX lookup is made.
  if (!relay.empty()) {
    const int result = SendMessage(domain, relay, destination, relayPort);
    if (result == kStopped) return kStopped;
    if (result != kDelivered) OnError(result, destination);
    return 0;
  }
  TraceLine("SendMail: Trying to resolve name %s", domain.c_str());
  // A resolver set on the object replaces the global one.
  MxResolver& mx = resolver ? *resolver : GetMxResolver();
  const std::vector<std::string> hosts = mx.LookupMx(domain);
  if (hosts.empty()) {
    errorText = domain;
    OnError(kNoMailExchanger, destination);
    return 0;
  }
  TraceLine("SendMail: %d Responses", static_cast<int>(hosts.size()));
  int last = kTransportFailure;
  bool anyRejected = false;
  for (const std::string& host : hosts) {
    TraceLine("SendMail: MX Record %s", host.c_str());
    if (mail::StopRequested()) return kStopped;
    last = SendMessage(domain, host, destination, mxPort);
    if (last == kDelivered) return 0;
    if (last == kStopped) return kStopped;
    if (last == kRejected) anyRejected = true;
    // A permanent rejection ends the list of exchangers only when the policy says so for that
    // reply code.
    if (last == kRejected && smtp_policy::StopsFurtherExchangers(lastReplyCode)) break;
  }
  // A rejection at any exchanger outranks a later transport failure, so the failure mail is sent
  // instead of a retry.
  OnError(anyRejected ? kRejected : last, destination);
  return 0;
}

bool CSendSMTP::BelongsTo(const std::string& recipient, const std::string& domain,
                          const std::string& destination) {
  // Local recipients and those without '@' never get an RCPT; the part after '@' must equal the
  // bare domain or the full destination with its route.
  if (recipient.empty() || IsLocalRecipient(recipient)) return false;
  const auto at = recipient.find('@');
  if (at == std::string::npos) return false;
  const std::string rest = recipient.substr(at + 1);
  return rest == domain || rest == destination;
}

int CSendSMTP::SendMessage(const std::string& domain, const std::string& server,
                           const std::string& destination, uint16_t serverPort) {
  // step records how far the session got, for the trace of a caught exception.
  int step = 1;
  try {
    errorText.clear();
    lastReplyCode = 0;
    Session session;
    session.server = server;
    session.port = serverPort;
    if (mail::StopRequested()) return kStopped;
    step = 2;
    TraceLine(1, "Send message to domain=%s mailserver=%s", domain.c_str(), server.c_str());
    const bool connected = session.socket.ConnectTcp(server, std::to_string(serverPort), socketTimeoutMs);
    TraceLine(1, "---- Sending mail");
    if (!connected) {
      lastSocketError = session.socket.LastError();
      errorText = FormatSendSmtpText(SendSmtpText::kErrorConnect,
                                     {server, session.socket.LastErrorText()});
      TraceLine(2, "%s", errorText.c_str());
      return kTransportFailure;
    }
    TraceLine(1, "Connected to %s", server.c_str());
    if (mail::StopRequested()) return kStopped;
    if (security == MailSecurity::kTls && !StartTls(session))
      return mail::StopRequested() ? kStopped : kTransportFailure;
    step = 3;
    // Maps a judged reply to the result of SendMessage; a transport problem closes the socket
    // through TransportFailure.
    auto judge = [&](Reply reply) {
      switch (reply) {
        case Reply::kGood: return kDelivered;
        case Reply::kTemporary: return kTransportFailure;
        case Reply::kRejected: return kRejected;
        case Reply::kStopped: return kStopped;
        case Reply::kTransport: break;
      }
      return TransportFailure(session);
    };
    // A greeting of 4xx/5xx ends the session: the server will not take mail.
    if (int r = judge(CheckServerResult(session)); r != kDelivered) return r;
    step = 4;
    const int hello = DoHello(session);
    // kTlsFailed was already reported and the socket closed, so it skips TransportFailure.
    if (hello == kTlsFailed) return mail::StopRequested() ? kStopped : kTransportFailure;
    if (hello == -1) return TransportFailure(session);
    // Any other non-zero value is already a result such as kRejected or kStopped.
    if (hello != 0) return hello;
    step = 5;
    if (!SendString(session, "MAIL FROM:<%s>\r\n", sender.c_str())) return TransportFailure(session);
    if (int r = judge(CheckServerResult(session)); r != kDelivered) return r;
    if (mail::StopRequested()) return kStopped;
    step = 6;
    // Any non-2xx reply to one RCPT ends the session for the whole destination, e.g. a 550 on the
    // second recipient returns kRejected.
    for (const std::string& recipient : recipients) {
      if (!BelongsTo(recipient, domain, destination)) continue;
      if (!SendString(session, "RCPT TO:<%s>\r\n", CutRoute(recipient).c_str()))
        return TransportFailure(session);
      if (int r = judge(CheckServerResult(session)); r != kDelivered) return r;
    }
    step = 7;
    if (!SendString(session, "DATA\r\n")) return TransportFailure(session);
    if (int r = judge(CheckServerResult(session)); r != kDelivered) return r;
    if (!SendData(session)) return mail::StopRequested() ? kStopped : TransportFailure(session);
    // Only a 2xx here means delivered; a 451 after the data is retried.
    if (int r = judge(CheckServerResult(session)); r != kDelivered) return r;
    step = 8;
    // The mail is delivered now; a lost or failed QUIT must not undo that.
    if (SendString(session, "QUIT\r\n")) CheckServerResult(session);
    session.socket.Close();
    return kDelivered;
  } catch (...) {
    TraceLine("Crash in SendMessage line %d", step);
    return kTransportFailure;
  }
}

int CSendSMTP::TransportFailure(Session& session) {
  // An earlier error is kept unless the socket now reports one of its own.
  if (lastSocketError == 0 || session.socket.LastError() != 0) lastSocketError = session.socket.LastError();
  if (errorText.empty()) errorText = session.socket.LastErrorText();
  TraceLine(2, "Error %x %s", static_cast<unsigned>(lastSocketError), errorText.c_str());
  session.socket.Close();
  return kTransportFailure;
}

bool CSendSMTP::SendString(Session& session, const char* format, ...) {
  char buffer[kCommandBuffer];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return false;
  std::string command(buffer);
  // An over-long command is cut, but keeps its line end so the server
  // answers it instead of waiting for the rest.
  if (static_cast<std::size_t>(n) >= kCommandBuffer) command = command.substr(0, kCommandBuffer - 3) + "\r\n";
  std::string shown = command;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  TraceLine("SMTP S:%s", shown.c_str());
  if (!session.socket.SendAll(command, socketTimeoutMs)) {
    lastSocketError = session.socket.LastError();
    return false;
  }
  return true;
}

CSendSMTP::Reply CSendSMTP::CheckServerResult(Session& session) {
  const auto result = session.reader.Read(session.socket, socketTimeoutMs, session.reply);
  // All reply lines are traced before judging, also for incomplete replies.
  for (const auto& line : session.reply.lines) TraceLine("SMTP C:%s", line.c_str());
  switch (result) {
    case SmtpReplyReader::Result::kOk: break;
    case SmtpReplyReader::Result::kStopped: return Reply::kStopped;
    case SmtpReplyReader::Result::kTimeout:
      errorText = "Time out";
      lastSocketError = session.socket.LastError();
      return Reply::kTransport;
    case SmtpReplyReader::Result::kClosed:
      errorText = "Connection closed by the server";
      return Reply::kTransport;
    case SmtpReplyReader::Result::kError:
      lastSocketError = session.socket.LastError();
      return Reply::kTransport;
    case SmtpReplyReader::Result::kMalformed:
      errorText = session.reply.Text();
      return Reply::kTransport;
  }
  // lastReplyCode and errorText change only for a complete reply; the error cases above leave the
  // code of the previous reply.
  lastReplyCode = session.reply.code;
  errorText = session.reply.Text();
  switch (smtp_policy::ClassifyReply(lastReplyCode)) {
    case smtp_policy::ReplyClass::kGood: return Reply::kGood;
    case smtp_policy::ReplyClass::kTemporary: return Reply::kTemporary;
    case smtp_policy::ReplyClass::kPermanent: break;
  }
  return Reply::kRejected;
}

int CSendSMTP::DoHello(Session& session) {
  // The computer name is stored in heloName, so later sessions reuse it.
  if (heloName.empty()) heloName = sys::ComputerName();
  auto outcome = [](Reply reply) {
    switch (reply) {
      case Reply::kGood: return 0;
      case Reply::kTemporary: return static_cast<int>(kTransportFailure);
      case Reply::kRejected: return static_cast<int>(kRejected);
      case Reply::kStopped: return static_cast<int>(kStopped);
      case Reply::kTransport: break;
    }
    return -1;
  };
  // EHLO is used only when TLS or authentication needs it; otherwise plain HELO is sent.
  if (security != MailSecurity::kNone || (useAuth && !RegisteredMechanisms().empty())) {
    if (!SendString(session, "EHLO %s\r\n", heloName.c_str())) return -1;
    Reply ehlo = CheckServerResult(session);
    if (security == MailSecurity::kStartTls) {
      if (ehlo == Reply::kTransport || ehlo == Reply::kStopped) return outcome(ehlo);
      if (ehlo != Reply::kGood) return TlsFailure(session, "the server does not take EHLO: " + errorText);
      if (const int started = StartTlsAfterHello(session); started != 0) return started;
      // RFC 3207 4.2: nothing the server said before TLS counts, so ask again.
      if (!SendString(session, "EHLO %s\r\n", heloName.c_str())) return -1;
      ehlo = CheckServerResult(session);
      if (ehlo != Reply::kGood) return outcome(ehlo);
    }
    // With useAuth, Authenticate gets the lines of the last EHLO reply, after STARTTLS the second
    // one.
    if (ehlo == Reply::kGood) return useAuth ? Authenticate(session, session.reply.lines) : 0;
    // Only a permanent rejection falls back to HELO; a temporary reply ends the session as a
    // transport failure.
    if (ehlo != Reply::kRejected) return outcome(ehlo);
    // A server that does not know EHLO gets HELO (RFC 5321 4.1.4).
  }
  if (!SendString(session, "HELO %s\r\n", heloName.c_str())) return -1;
  return outcome(CheckServerResult(session));
}

int CSendSMTP::StartTlsAfterHello(Session& session) {
  if (!OffersKeyword(session.reply.lines, "STARTTLS"))
    return TlsFailure(session, "the server does not offer STARTTLS");
  if (!SendString(session, "STARTTLS\r\n")) return -1;
  const Reply reply = CheckServerResult(session);
  if (reply == Reply::kStopped) return kStopped;
  if (reply == Reply::kTransport) return -1;
  // Exactly 220 is required; any other reply, even another 2xx, counts as a refusal.
  if (lastReplyCode != 220) return TlsFailure(session, "the server refused STARTTLS: " + errorText);
  // Bytes after the 220 would be read as if they came through TLS
  // (the command injection of CVE-2011-0411).
  if (session.reader.HasPending()) return TlsFailure(session, "the server sent data before the TLS handshake");
  return StartTls(session) ? 0 : kTlsFailed;
}

bool CSendSMTP::StartTls(Session& session) {
  std::string error;
  auto context = tls::TlsContext::Client(verifyPeer, caFile, error);
  if (context && session.socket.StartTls(*context, verifyPeer ? session.server : std::string(), socketTimeoutMs,
                                         error)) {
    TraceLine(1, "TLS %s with %s", session.socket.TlsDescription().c_str(), session.server.c_str());
    return true;
  }
  TlsFailure(session, error);
  return false;
}

int CSendSMTP::TlsFailure(Session& session, const std::string& why) {
  // Closed at once: after a failed STARTTLS not even QUIT goes out in clear.
  session.socket.Close();
  // Example: "TLS with mx.example.org:25 refused: " followed by the reason.
  errorText = "TLS with " + session.server + ":" + std::to_string(session.port) + " refused: " + why;
  TraceLine(2, "%s", errorText.c_str());
  // The callback is not called while a stop is requested.
  if (onTlsFailure && !mail::StopRequested()) onTlsFailure(errorText);
  return kTlsFailed;
}

int CSendSMTP::Authenticate(Session& session, const std::vector<std::string>& ehloLines) {
  std::vector<std::string> offered;
  for (const std::string& line : ehloLines) {
    // "250-AUTH PLAIN LOGIN" adds PLAIN and LOGIN; repeated blanks give no empty names.
    if (line.size() < 9 || strncasecmp(line.c_str() + 4, "AUTH ", 5) != 0) continue;
    std::string names = line.substr(9);
    std::size_t start = 0;
    while (start < names.size()) {
      auto space = names.find(' ', start);
      if (space == std::string::npos) space = names.size();
      if (space > start) offered.push_back(names.substr(start, space - start));
      start = space + 1;
    }
  }
  CAuthMechanism* mechanism = ChooseClientMechanism(offered);
  // Without a common mechanism the session goes on unauthenticated.
  if (!mechanism) return 0;
  AuthClientCredentials credentials{authUser, authPassword, loginInitialResponse};
  std::string initial;
  mechanism->ClientStart(credentials, initial);
  if (!SendString(session, "AUTH %s %s\r\n", mechanism->Name().c_str(), initial.c_str())) return -1;
  for (;;) {
    const Reply reply = CheckServerResult(session);
    if (reply == Reply::kTransport) return -1;
    if (reply == Reply::kStopped) return kStopped;
    // Each 334 challenge, the text after "334 ", is answered by the mechanism; an empty answer or
    // any other reply code ends the exchange.
    if (lastReplyCode != 334) break;
    const std::string& line = session.reply.lines.back();
    const std::string challenge = line.size() > 4 ? line.substr(4) : std::string();
    std::string answer;
    mechanism->ClientStep(credentials, challenge, answer);
    if (answer.empty()) break;
    if (!SendString(session, "%s\r\n", answer.c_str())) return -1;
  }
  // 235 or 535 is not judged here: MAIL FROM shows whether the server took us.
  return 0;
}

bool CSendSMTP::SendData(Session& session) {
  if (mail::StopRequested()) return false;
  // The "." terminator line is appended after the encoded text.
  const std::string data = EncodeSmtpData(text) + ".\r\n";
  if (!session.socket.SendAll(data, socketTimeoutMs)) {
    lastSocketError = session.socket.LastError();
    return false;
  }
  // The logged count is the size of text before encoding.
  TraceLine("Sending %d Bytes ", static_cast<int>(text.size()));
  return true;
}

// msgId is cleared so WriteSpoolFile claims a new spool file instead of replacing this one.
std::unique_ptr<CSendSMTP> CSendSMTP::MakeFollowUp() const {
  auto followUp = std::make_unique<CSendSMTP>(*this);
  followUp->msgId.clear();
  followUp->errorText.clear();
  followUp->lastReplyCode = 0;
  followUp->lastSocketError = 0;
  return followUp;
}

bool CSendSMTP::OnError(int type, const std::string& destination) {
  const std::time_t now = Now();
  if (type == kTransportFailure) {
    // While the policy still gives a delay for this try count, a retry is spooled; otherwise a
    // failure mail follows.
    if (const auto delay = smtp_policy::RetryDelaySeconds(tries)) {
      auto followUp = MakeFollowUp();
      // Only this destination's recipients: the others may have their mail already.
      followUp->recipients.clear();
      for (const auto& r : recipients)
        if (DomainOf(r) == destination) followUp->recipients.push_back(r);
      followUp->scheduleTime = now + *delay;
      followUp->tries = tries + 1;
      TraceSchedule(followUp->scheduleTime);
      Spool(std::move(followUp));
      return true;
    }
  }
  const std::string language = SendSmtpLanguage();
  std::string failure;
  if (type == kTransportFailure) {
    // tries is reset once the retries are used up.
    tries = 0;
    const std::string systemText = lastSocketError ? std::strerror(lastSocketError) : std::string();
    failure = errorText.empty() ? FormatSendSmtpText(SendSmtpText::kSysError2, {systemText}, language)
                                : FormatSendSmtpText(SendSmtpText::kSysError1, {errorText, systemText}, language);
  } else if (type == kRejected) {
    failure = FormatSendSmtpText(SendSmtpText::kSysError3, {errorText}, language);
  } else {
    failure = FormatSendSmtpText(SendSmtpText::kErrDns, {errorText}, language);
  }
  // A failure mail that fails in turn is dropped, never answered again.
  if (sender.empty()) {
    TraceLine(2, "Failure mail undeliverable, dropped: %s", failure.c_str());
    return true;
  }
  auto mail = MakeFollowUp();
  mail->sender.clear();
  // The failure mail goes to the original sender and has no sender itself, which the check above
  // uses to drop it if it fails too.
  mail->recipients = {sender};
  mail->tries = 0;
  mail->scheduleTime = now;
  mail->important = 0;
  mail->offline = 0;
  FailureMailInput input{sender, {}, failure, text, heloName, language, now};
  for (const auto& r : recipients)
    if (!r.empty() && DomainOf(r) == destination && !IsLocalRecipient(r)) input.failedRecipients.push_back(CutRoute(r));
  mail->text = ComposeFailureMail(input);
  Spool(std::move(mail));
  return true;
}

void CSendSMTP::Spool(std::unique_ptr<CSendSMTP> followUp) const {
  followUp->WriteSpoolFile();
  // Queued even when the file could not be written: it is still sent while
  // the process lives.
  SmtpRetryQueue::Instance().Add(std::move(followUp));
}

bool CSendSMTP::WriteSpoolFile() {
  if (!sys::EnsureDirectory(spoolDirectory)) {
    TraceLine(2, "Spool directory %s cannot be created", spoolDirectory.c_str());
    return false;
  }
  // The unique name is claimed by an empty file, then replaced atomically.
  const std::string claimed = sys::CreateUniqueFile(spoolDirectory, "smtp_", kSpoolSuffix);
  if (claimed.empty()) {
    TraceLine(2, "No spool file name free in %s", spoolDirectory.c_str());
    return false;
  }
  const std::string name = std::filesystem::path(claimed).filename().string();
  // msgId is the claimed file name without its suffix, so SpoolPath points to that same file.
  msgId = name.substr(0, name.size() - std::strlen(kSpoolSuffix));
  SpoolEntry entry{sender, recipients, msgId, smarthost, scheduleTime, tries, offline, important, text};
  if (auto error = sys::WriteFileAtomically(SpoolPath(), FormatSpoolFile(entry))) {
    TraceLine(2, "Spool file %s not written: %s", SpoolPath().c_str(), error.message().c_str());
    std::remove(claimed.c_str());
    return false;
  }
  return true;
}

bool CSendSMTP::RemoveFromSpool() const {
  // Without a message id there is no spool file to remove.
  if (msgId.empty()) return false;
  return std::remove(SpoolPath().c_str()) == 0;
}

bool CSendSMTP::LoadSpoolText() {
  // Text already present, or no message id, means nothing is loaded.
  if (!text.empty() || msgId.empty()) return true;
  std::string content;
  if (sys::ReadWholeFile(SpoolPath(), content)) return false;
  SpoolEntry entry;
  std::string error;
  if (!ParseSpoolFile(content, entry, error)) {
    TraceLine(2, "Spool file %s: %s", SpoolPath().c_str(), error.c_str());
    return false;
  }
  text = std::move(entry.text);
  return true;
}
