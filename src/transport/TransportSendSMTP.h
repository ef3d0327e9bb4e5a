// The transport's SMTP client: hands one composed fax mail to the gateway's
// SMTP listener. It reads replies line by line through CLineSocket, accepts
// "250 AUTH" as well as "250-AUTH", treats a HELO reply above 400 as a
// rejection, and on a failed delivery words the reason.
//
// Unlike the gateway's client it neither reschedules nor spools a failure
// mail: the mail client that loaded the transport has no spool runner, so
// the caller hands the reason to the spooler, whose non-delivery report
// tells the user (the message itself stays in the mail store).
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
  std::string failureText;  // set by OnError: why the mail did not go

  // Delivers to every recipient through the relay (`smarthost`, `port`).
  // kDelivered, or the failure type after OnError handled it.
  int SendMail(const std::string& destination);
  int SendMessage(const std::string& domain, const std::string& server, const std::string& destination,
                  uint16_t serverPort);
  // Sets failureText from the failure type and the last reply or error.
  virtual bool OnError(int type, const std::string& destination);

  // Good (true) for a reply whose code is below 400 after the whole reply
  // (every continuation line) was read; `lines` receives it.
  bool CheckServerResult(CLineSocket& socket, std::vector<std::string>* lines = nullptr);

 private:
  bool SendString(CLineSocket& socket, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int DoHello(CLineSocket& socket);
  bool SendData(CLineSocket& socket);
};

}  // namespace pelltrans
