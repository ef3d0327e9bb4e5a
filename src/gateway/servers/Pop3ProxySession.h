// The POP3 command dispatcher: splits a line into verb and argument, keeps
// the user name and password the client gave, checks logon where a command
// needs it and calls one handler per verb. The handlers are the subclass's.
#pragma once

#include <string>

#include "gateway/shell/ProtocolSession.h"

class Pop3ProxySession : public ProtocolSession {
 public:
  std::string ProcessLine(const std::string& line) override;

 protected:
  virtual bool LoggedOn() const = 0;

  virtual std::string Dele(const std::string& argument) = 0;
  virtual std::string Retr(const std::string& argument) = 0;
  virtual std::string List(const std::string& argument) = 0;
  virtual std::string Quit() = 0;
  virtual std::string Stat() = 0;
  virtual std::string Pass(const std::string& argument) = 0;
  virtual std::string User(const std::string& argument) = 0;
  virtual std::string Noop() = 0;
  virtual std::string Last() = 0;
  virtual std::string Rset() = 0;
  virtual std::string Top(const std::string& argument) = 0;
  virtual std::string Rpop(const std::string& argument) = 0;
  virtual std::string Uidl(const std::string& argument) = 0;
  virtual std::string Capa() = 0;
  virtual std::string Stls() = 0;

  std::string user_;      // as given to USER
  std::string password_;  // as given to PASS
};

// Reply to a command that needs a successful PASS first.
inline constexpr const char* kPop3NeedLogon = "-ERR Need logon first\r\n";
