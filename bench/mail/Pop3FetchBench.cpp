// Retrieves every mail of a POP3 mailbox with the gateway's POP3 client and
// leaves them there (no DELE), then prints what it got and how long it took.
// pop3_clients.py runs it beside fetchmail and Python's poplib.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "mail/CMailMessage.h"
#include "mail/CPOP3Client.h"

namespace {

int Usage() {
  std::cerr << "usage: pop3_fetch_bench --port PORT [--host ADDRESS] [--security none|starttls|tls]\n"
               "                        [--ca FILE] [--user NAME] [--password TEXT]\n"
               "Prints: mails=N bytes=B seconds=S\n";
  return 2;
}

// Counts the mails and keeps them on the server.
class CountingClient : public CPOP3Client {
 public:
  bool OnMail(const std::string& text, CMailMessage& /*message*/) override {
    ++mails;
    bytes += text.size();
    return false;
  }
  long mails = 0;
  long long bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  CountingClient client;
  client.SetLogSink([](const std::string&) {});
  client.userName = "fax";
  client.password = "secret";
  std::string host = "127.0.0.1";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (option == "--port") {
      client.port = std::atoi(value.c_str());
    } else if (option == "--host") {
      host = value;
    } else if (option == "--security") {
      if (!ParseMailSecurity(value, client.security)) return Usage();
    } else if (option == "--ca") {
      client.caFile = value;
    } else if (option == "--user") {
      client.userName = value;
    } else if (option == "--password") {
      client.password = value;
    } else {
      return Usage();
    }
  }
  if (client.port <= 0) return Usage();
  const auto start = std::chrono::steady_clock::now();
  if (client.Connect(host) != 0 || !client.LoggedOn()) {
    std::cerr << "pop3_fetch_bench: no session: " << client.LastResponse() << " " << client.TlsError() << "\n";
    return 1;
  }
  // GetAllMails stops at a mail the handler keeps, so each is asked for here.
  for (std::size_t i = 0; i < client.MessageNumbers().size(); ++i) {
    client.GetMail(i);
    if (client.TimedOut()) break;
  }
  client.Disconnect();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "mails=" << client.mails << " bytes=" << client.bytes << " seconds=" << seconds << "\n";
  return client.mails == static_cast<long>(client.MessageNumbers().size()) ? 0 : 1;
}
