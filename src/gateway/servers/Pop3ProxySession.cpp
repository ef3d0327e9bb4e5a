// See Pop3ProxySession.h.
#include "gateway/servers/Pop3ProxySession.h"

#include "gateway/servers/CommandLine.h"
#include "trace/TraceLine.h"

std::string Pop3ProxySession::ProcessLine(const std::string& line) {
  // The verb comes back lower-cased, so "RETR" and "retr" both match below.
  CommandLine command = SplitCommandLine(line);
  const std::string& verb = command.verb;
  const std::string& argument = command.argument;
  // The password stays out of the trace, which a viewer may save to disk.
  TraceLine("POP 3 command %s", verb == "pass" ? "PASS ****" : line.c_str());

  // UIDL is not gated here; Pop3ServerSession::Uidl checks logon itself for its single-message
  // form.
  bool needsLogon = verb == "stat" || verb == "list" || verb == "retr" || verb == "dele" ||
                    verb == "top";
  // Checked before any dispatch, so the handlers of these five verbs can assume LoggedOn().
  if (needsLogon && !LoggedOn()) return kPop3NeedLogon;
  if (verb == "user") return User(argument);
  if (verb == "pass") return Pass(argument);
  if (verb == "stat") return Stat();
  if (verb == "list") return List(argument);
  if (verb == "retr") return Retr(argument);
  if (verb == "dele") return Dele(argument);
  if (verb == "quit") return Quit();
  if (verb == "noop") return Noop();
  if (verb == "last") return Last();
  if (verb == "rset") return Rset();
  if (verb == "top") return Top(argument);
  if (verb == "rpop") return Rpop(argument);
  if (verb == "uidl") return Uidl(argument);
  if (verb == "capa") return Capa();
  if (verb == "stls") return Stls();
  // Any verb not listed, including the empty verb of a blank line, ends here.
  return "-ERR unknown command\r\n";
}
