// The POP3 client that collects fax mails from the external mailbox: logs on,
// lists the messages, retrieves them one by one, hands each to OnMail and
// deletes it on the server only when OnMail took it, then quits.
//
// Every wait for the server is bounded by the time-out; there are no fixed
// pauses. Retrieved lines are un-dot-stuffed. Each line sent or received goes
// to the protocol log "[hh:mm:ss] POP3 W|R|I text"; the password never does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mail/ClientSocket.h"
#include "mail/MailSecurity.h"

class CMailMessage;

class CPOP3Client {
 public:
  static constexpr int kDefaultTimeoutMs = 20000;
  // The largest mail our own SMTP server takes; a larger one stays on the server.
  static constexpr std::size_t kDefaultSizeLimit = std::size_t(64) << 20;

  // How the connection is protected: not at all, STLS after the greeting, or
  // TLS from the first byte (port 995).
  using Security = MailSecurity;

  CPOP3Client();
  virtual ~CPOP3Client();
  CPOP3Client(const CPOP3Client&) = delete;
  CPOP3Client& operator=(const CPOP3Client&) = delete;

  // -1 when no connection could be made; 0 otherwise, also after a refused
  // logon (then the message list is empty).
  int Connect(const std::string& server);
  // The same over a socket already connected to `server` (tests, fuzzing).
  int Connect(std::unique_ptr<ClientSocket> socket, const std::string& server);
  // Retrieves the listed messages in LIST order; ends at the first failure
  // or time-out.
  void GetAllMails();
  // Retrieves the message at `index` of the list. False on failure.
  bool GetMail(std::size_t index);
  // QUIT and close, when connected.
  void Disconnect();

  // True when the mail was handled and may be deleted on the server.
  virtual bool OnMail(const std::string& text, CMailMessage& message);
  // The server confirmed the deletion of the mail with this unique id.
  virtual void OnDeleted(const std::string& uid) { (void)uid; }
  // A mail with this unique id was taken before but not deleted: true skips
  // the retrieval and deletes it now.
  virtual bool AlreadyTaken(const std::string& uid) { (void)uid; return false; }
  // A mail larger than the size limit, left on the server.
  virtual void OnTooLarge(int number, std::size_t size) { (void)number; (void)size; }

  // The unique id (UIDL) of the message being handled; empty when the server
  // has none.
  const std::string& CurrentUid() const { return currentUid_; }
  const std::vector<int>& MessageNumbers() const { return messageNumbers_; }
  // The server accepted user name and password.
  bool LoggedOn() const { return loggedOn_; }
  bool TimedOut() const { return timedOut_; }
  const std::string& LastResponse() const { return lastResponse_; }
  int LastSocketError() const { return lastSocketError_; }
  // Why TLS could not be set up (certificate, handshake, no STLS); empty
  // when it was not asked for or worked.
  const std::string& TlsError() const { return tlsError_; }

  // Where trace lines go; TraceLine when not set.
  void SetLogSink(std::function<void(const std::string&)> sink) { logSink_ = std::move(sink); }

  std::string userName;
  std::string password;
  int port = 0;  // 0 means 110
  int timeoutMs = kDefaultTimeoutMs;
  std::size_t sizeLimit = kDefaultSizeLimit;
  Security security = Security::kNone;
  std::string caFile;      // trusted authorities; empty: the system's
  bool verifyPeer = true;  // certificate and host name checked

 private:
  void Trace(const std::string& text) const;
  void ProtocolLog(char direction, const std::string& text) const;
  bool SendString(const std::string& command);
  bool SendStringSecret(const std::string& command, const std::string& shown);
  bool SendRaw(const std::string& command);
  // Reads one line (without CR LF); false on time-out, close or error.
  bool ReadLine(std::string& line, bool logIt);
  bool CheckServerResponse();
  bool FillBuffer();
  bool StartTls(const std::string& server);
  void ResetSession(const std::string& server);
  int LogOn(const std::string& server);
  bool GetMessageList();
  bool ReadMultiLine(std::vector<std::string>& lines);
  bool DeleteMessage(int number);
  // Reads the RETR data to its "." line, un-dot-stuffed; false on time-out
  // or close. `tooLarge` is set when it exceeded the size limit (then the
  // text is dropped as it comes).
  bool ReceiveStringData(std::string& text, bool& tooLarge);

  std::string lastResponse_;
  std::unique_ptr<ClientSocket> socket_;
  std::string tlsError_;
  bool timedOut_ = false;
  bool loggedOn_ = false;
  int lastSocketError_ = 0;
  std::vector<int> messageNumbers_;
  std::map<int, std::size_t> sizes_;
  std::map<int, std::string> uids_;
  std::string currentUid_;
  std::string buffer_;  // received, not yet consumed
  std::size_t consumed_ = 0;
  std::string server_;
  std::function<void(const std::string&)> logSink_;
};
