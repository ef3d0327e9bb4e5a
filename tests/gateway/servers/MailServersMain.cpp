// A stand-alone host for the gateway's SMTP and POP3 servers, for the
// integration tests until they can drive the whole gateway:
//   mailservers --spool DIR --user ALIAS:PASSWORD [--user ...] [--set NAME=VALUE ...]
// listens on free ports (the implicit-TLS ones too), prints
// "ready smtp=<port> pop3=<port> smtps=<port> pop3s=<port> cert=<path>" and
// serves until its standard input closes. --set: RequireAuth, AllowedNetworks.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    } else if (option == "--set" && value.rfind("RequireAuth=", 0) == 0) {
      settings.requireAuth = std::stoi(value.substr(12));
    } else if (option == "--set" && value.rfind("AllowedNetworks=", 0) == 0) {
      settings.allowedNetworks.Set(value.substr(16));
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

  std::signal(SIGPIPE, SIG_IGN);  // a peer that vanishes mid-TLS-write
  GatewayServers servers(settings);
  // Free ports for the implicit-TLS servers, which a 0 setting turns off.
  for (ProtocolServer* server : {static_cast<ProtocolServer*>(&servers.Smtps()),
                                 static_cast<ProtocolServer*>(&servers.Pop3s())}) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    server->SetOption("port", std::to_string(ntohs(address.sin_port)));
  }
  ServerHost host;
  host.Start(RegisteredServers());
  int smtp = host.BoundPort(servers.Smtp()), pop3 = host.BoundPort(servers.Pop3());
  int smtps = host.BoundPort(servers.Smtps()), pop3s = host.BoundPort(servers.Pop3s());
  if (!smtp || !pop3 || !smtps || !pop3s) {
    std::fprintf(stderr, "could not listen\n");
    return 1;
  }
  std::printf("ready smtp=%d pop3=%d smtps=%d pop3s=%d cert=%s\n", smtp, pop3, smtps, pop3s,
              servers.Tls().CertificatePath().c_str());
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  host.Stop();
  return 0;
}
