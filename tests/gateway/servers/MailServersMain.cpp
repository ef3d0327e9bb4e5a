// A stand-alone host for the gateway's SMTP and POP3 servers, for the
// integration tests until they can drive the whole gateway:
//   mailservers --spool DIR --user ALIAS:PASSWORD [--user ...]
// listens on free loopback ports, prints "ready smtp=<port> pop3=<port>" and
// serves until its standard input closes.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "gateway/servers/GatewayServers.h"
#include "gateway/shell/FaxUserRecord.h"
#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/ServerHost.h"

int main(int argc, char** argv) {
  GatewaySettings settings;
  settings.proxySmtp = 0;
  settings.proxyPop3 = 0;
  std::vector<std::string> users;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    if (option == "--spool") {
      settings.spoolDirectory.Set(value);
    } else if (option == "--user") {
      FaxUserRecord user;
      user.alias = value.substr(0, value.find(':'));
      user.password = value.substr(value.find(':') + 1);
      user.email = user.alias + "@localhost";
      users.push_back(user.ToText());
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (settings.spoolDirectory.Get().empty()) {
    std::fprintf(stderr, "usage: %s --spool DIR --user ALIAS:PASSWORD ...\n", argv[0]);
    return 2;
  }
  settings.faxUsers.Set(users);

  GatewayServers servers(settings);
  ServerHost host;
  host.Start(RegisteredServers());
  int smtp = host.BoundPort(servers.Smtp()), pop3 = host.BoundPort(servers.Pop3());
  if (!smtp || !pop3) {
    std::fprintf(stderr, "could not listen\n");
    return 1;
  }
  std::printf("ready smtp=%d pop3=%d\n", smtp, pop3);
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  host.Stop();
  return 0;
}
