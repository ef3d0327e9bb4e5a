// One session per delivery: greeting, HELO (or EHLO and AUTH), MAIL FROM,
// RCPT TO, DATA, QUIT. Every step that fails leaves at once; a 4xx or a
// lost connection is a transport failure, a 5xx a rejection.
#include "transport/TransportSendSMTP.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mail/AuthMechanismRegistry.h"
#include "mail/CAuthMechanism.h"
#include "mail/CLineSocket.h"
#include "mail/SendSmtpTexts.h"
#include "mail/SmtpDataEncoder.h"
#include "platform/sys/ComputerName.h"
#include "trace/TraceLine.h"

namespace pelltrans {
namespace {

// Room for one command line; SendString cuts longer commands to fit, CR LF included.
constexpr std::size_t kCommandBuffer = 512;

// The first three characters as a number when all are digits: "250 OK" gives 250, while "25" or
// "ab1" gives 0, which callers treat as no reply code.
int ReplyCode(const std::string& line) {
  if (line.size() < 3) return 0;
  for (int i = 0; i < 3; ++i)
    if (line[i] < '0' || line[i] > '9') return 0;
  return std::atoi(line.substr(0, 3).c_str());
}

// Drops what follows the first colon after the '@': "u@gw:2525" becomes "u@gw". Without a colon
// the address is returned as it is.
std::string CutRoute(const std::string& address) {
  const auto at = address.find('@');
  const auto colon = address.find(':', at == std::string::npos ? 0 : at);
  return colon == std::string::npos ? address : address.substr(0, colon);
}

}  // namespace

int CSendSMTP::SendMail(const std::string& destination) {
  // Only the part before any colon names the domain, so "gw:2525" gives "gw". The connection
  // itself goes to `smarthost` and `port`.
  std::string domain = destination.substr(0, destination.find(':'));
  const int result = SendMessage(domain, smarthost, destination, port);
  // OnError runs only for a failure, not for a delivery or a stop.
  if (result != kDelivered && result != kStopped) OnError(result, destination);
  return result;
}

int CSendSMTP::SendMessage(const std::string& domain, const std::string& server, const std::string& destination,
                           uint16_t serverPort) {
  try {
    // Cleared so that a reply left from an earlier delivery cannot decide this one's outcome.
    errorText.clear();
    lastReplyCode = 0;
    CLineSocket socket;
    socket.SetTimeout(socketTimeoutMs);
    TraceLine(1, "Send message to domain=%s mailserver=%s", domain.c_str(), server.c_str());
    if (!socket.Connect(server, std::to_string(serverPort), socketTimeoutMs)) {
      lastSocketError = socket.LastError();
      errorText = FormatSendSmtpText(SendSmtpText::kErrorConnect,
                                     {server + ":" + std::to_string(serverPort), socket.Socket().LastErrorText()});
      TraceLine(2, "%s", errorText.c_str());
      return kTransportFailure;
    }
    TraceLine(1, "Connected to %s", server.c_str());
    // A failed reply is a rejection only when the server gave a 5xx code.
    auto failed = [&]() {
      // When neither a reply code nor a socket error was seen yet, the socket's own error is kept
      // for OnError's wording.
      if (lastReplyCode == 0 && lastSocketError == 0) lastSocketError = socket.LastError();
      return lastReplyCode >= 500 ? kRejected : kTransportFailure;
    };
    if (!CheckServerResult(socket)) return failed();
    // kDelivered from DoHello means the greeting went through and the mail may proceed.
    if (int hello = DoHello(socket); hello != kDelivered) return hello;
    if (!SendString(socket, "MAIL FROM:<%s>\r\n", sender.c_str())) return kTransportFailure;
    if (!CheckServerResult(socket)) return failed();
    for (const std::string& recipient : recipients) {
      const auto at = recipient.find('@');
      // Entries without '@' are skipped, as are those for another domain. The part after '@' must
      // equal `domain` or the whole `destination`, so "u@gw:2525" counts for destination
      // "gw:2525".
      if (recipient.empty() || at == std::string::npos) continue;
      const std::string rest = recipient.substr(at + 1);
      if (rest != domain && rest != destination) continue;
      if (!SendString(socket, "RCPT TO:<%s>\r\n", CutRoute(recipient).c_str())) return kTransportFailure;
      if (!CheckServerResult(socket)) return failed();
    }
    if (!SendString(socket, "DATA\r\n")) return kTransportFailure;
    // DATA must draw an intermediate reply below 400 before the text goes out.
    if (!CheckServerResult(socket)) return failed();
    if (!SendData(socket)) return kTransportFailure;
    if (!CheckServerResult(socket)) return failed();
    // Delivered: a lost QUIT does not undo it.
    if (SendString(socket, "QUIT\r\n")) CheckServerResult(socket);
    return kDelivered;
  } catch (...) {
    TraceLine("Absturz in SendMessage");
    return kTransportFailure;
  }
}

bool CSendSMTP::SendString(CLineSocket& socket, const char* format, ...) {
  char buffer[kCommandBuffer];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return false;
  std::string command(buffer);
  // vsnprintf returns the full length even when it cut the text. In that case 509 characters plus
  // CR LF are sent, 511 in all.
  if (static_cast<std::size_t>(n) >= kCommandBuffer) command = command.substr(0, kCommandBuffer - 3) + "\r\n";
  std::string shown = command.substr(0, command.find_last_not_of("\r\n") + 1);
  TraceLine("SMTP S:%s", shown.c_str());
  if (socket.Send(command)) return true;
  lastSocketError = socket.LastError();
  errorText = socket.Socket().LastErrorText();
  return false;
}

bool CSendSMTP::CheckServerResult(CLineSocket& socket, std::vector<std::string>* lines) {
  // A reply may span lines ("250-..."); reading only its first line would
  // pair every later command with the wrong reply.
  std::string line;
  do {
    if (socket.ReadLine(line) != 0) {
      lastReplyCode = 0;
      errorText = "Connection closed or timed out while waiting for the server";
      return false;
    }
    TraceLine("SMTP S: %s", line.c_str());
    if (lines) lines->push_back(line);
  } while (line.size() > 3 && line[3] == '-');
  lastReplyCode = ReplyCode(line);
  if (lastReplyCode == 250) return true;
  errorText = line;
  // Any other code below 400, such as 354 after DATA, counts as success; errorText then holds that
  // line.
  return lastReplyCode > 0 && lastReplyCode < 400;
}

int CSendSMTP::DoHello(CLineSocket& socket) {
  if (heloName.empty()) heloName = sys::ComputerName();
  // EHLO is used only when authentication is wanted and some mechanism is registered; otherwise
  // plain HELO is sent.
  if (useAuth && !RegisteredMechanisms().empty()) {
    if (!SendString(socket, "EHLO %s\r\n", heloName.c_str())) return kTransportFailure;
    std::vector<std::string> reply;
    if (!CheckServerResult(socket, &reply)) return lastReplyCode >= 500 ? kRejected : kTransportFailure;
    std::vector<std::string> offered;
    for (const std::string& each : reply) {
      // Both forms of the AUTH line count. "250-AUTH PLAIN LOGIN" adds PLAIN and LOGIN, and
      // repeated spaces add no empty names.
      if (strncasecmp(each.c_str(), "250-AUTH ", 9) != 0 && strncasecmp(each.c_str(), "250 AUTH ", 9) != 0) continue;
      std::string names = each.substr(9);
      size_t start = 0;
      while (start < names.size()) {
        size_t space = names.find(' ', start);
        if (space == std::string::npos) space = names.size();
        if (space > start) offered.push_back(names.substr(start, space - start));
        start = space + 1;
      }
    }
    CAuthMechanism* mechanism = ChooseClientMechanism(offered);
    // When the server offers no usable mechanism, the mail goes on without a logon.
    if (!mechanism) return kDelivered;
    AuthClientCredentials credentials{authUser, authPassword, true};
    std::string initial;
    mechanism->ClientStart(credentials, initial);
    if (!SendString(socket, "AUTH %s %s\r\n", mechanism->Name().c_str(), initial.c_str())) return kTransportFailure;
    for (;;) {
      std::vector<std::string> step;
      CheckServerResult(socket, &step);
      if (step.empty()) return kTransportFailure;
      // A 334 asks for another step; its text after the code and the space is handed to the
      // mechanism.
      if (lastReplyCode != 334) break;
      std::string answer;
      mechanism->ClientStep(credentials, step.back().size() > 4 ? step.back().substr(4) : "", answer);
      if (answer.empty()) break;
      if (!SendString(socket, "%s\r\n", answer.c_str())) return kTransportFailure;
    }
    // The server judges the logon at MAIL FROM.
    return kDelivered;
  }
  if (!SendString(socket, "HELO %s\r\n", heloName.c_str())) return kTransportFailure;
  // Here codes above 400 count as a rejection. A lost connection, or a failing code of exactly
  // 400, is a transport failure.
  if (CheckServerResult(socket) && lastReplyCode <= 400) return kDelivered;
  return lastReplyCode > 400 ? kRejected : kTransportFailure;
}

bool CSendSMTP::SendData(CLineSocket& socket) {
  // The encoded text, then a line holding a single dot, ends the DATA phase; the trace reports the
  // unencoded size.
  if (socket.Send(EncodeSmtpData(text) + ".\r\n")) {
    TraceLine("Sending %d Bytes ", static_cast<int>(text.size()));
    return true;
  }
  lastSocketError = socket.LastError();
  errorText = "Error transmitting data";
  lastReplyCode = 0;
  return false;
}

bool CSendSMTP::OnError(int type, const std::string&) {
  if (type == kRejected) {
    // A rejection quotes the server's reply line. Other failures add the system text for the last
    // socket error, or use the shorter text when no error text was set.
    failureText = FormatSendSmtpText(SendSmtpText::kSysError3, {errorText});
  } else {
    const std::string systemText = lastSocketError ? std::strerror(lastSocketError) : std::string();
    failureText = errorText.empty() ? FormatSendSmtpText(SendSmtpText::kSysError2, {systemText})
                                    : FormatSendSmtpText(SendSmtpText::kSysError1, {errorText, systemText});
  }
  return true;
}

}  // namespace pelltrans
