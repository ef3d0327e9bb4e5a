// The transport's SMTP client: hands one composed fax mail to the gateway's
// SMTP listener. It reads replies line by line through CLineSocket, accepts
// "250 AUTH" as well as "250-AUTH", treats a HELO reply above 400 as a
// rejection, and on a failed delivery composes the failure mail (the reason
// and the mail as "message.eml") into the transport's spool.
//
// Unlike the gateway's client it reports the outcome to its caller instead
// of rescheduling: the mail client that loaded the transport has no retry
// runner, so the spooler must learn of the failure and tell the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CLineSocket;

namespace pelltrans {

class CSendSMTP {
 public:
  static constexpr int kDelivered = 0;
  static constexpr int kTransportFailure = 1;
  static constexpr int kRejected = 2;
  static constexpr int kStopped = 4;

  virtual ~CSendSMTP() = default;

  int lastReplyCode = 0;
  int socketTimeoutMs = 30000;
  int lastSocketError = 0;
  std::string errorText;
  std::string smarthost;
  uint16_t port = 25;
  std::string heloName;  // empty: this machine's name
  std::vector<std::string> recipients;
  std::string sender;
  std::string text;
  bool useAuth = false;
  std::string authUser;
  std::string authPassword;
  std::string spoolDirectory;  // where OnError puts the failure mail
  std::string failureText;     // set by OnError: why the mail did not go
  std::string failureMailPath; // set by OnError when the failure mail was spooled

  // Delivers to every recipient through the relay (`smarthost`, `port`).
  // kDelivered, or the failure type after OnError handled it.
  int SendMail(const std::string& destination);
  int SendMessage(const std::string& domain, const std::string& server, const std::string& destination,
                  uint16_t serverPort);
  // Sets failureText and spools the failure mail to `sender`.
  virtual bool OnError(int type, const std::string& destination);

  // Good (true) for a reply whose code is below 400 after the whole reply
  // (every continuation line) was read; `lines` receives it.
  bool CheckServerResult(CLineSocket& socket, std::vector<std::string>* lines = nullptr);

 private:
  bool SendString(CLineSocket& socket, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int DoHello(CLineSocket& socket);
  bool SendData(CLineSocket& socket);
};

// The failure mail: a text/plain (iso-8859-1, quoted-printable) part with
// `failureText` and the failed mail as a message/rfc822 part named
// "message" with the file name "message.eml", under multipart/mixed.
std::string ComposeTransportFailureMail(const std::string& recipient, const std::string& failureText,
                                        const std::string& failedMail);

}  // namespace pelltrans
