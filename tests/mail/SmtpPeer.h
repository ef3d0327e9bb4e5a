// Runs tests/mail/smtp_peer.py (aiosmtpd or a scripted line server) on a free
// loopback port and reads what it recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mail/Base64.h"
#include "mail/ChildProcess.h"

namespace testing_support {

// The constructor starts the peer, and process_ keeps the child alive for the object's lifetime.
// Each reader re-reads the log file on every call, so its results reflect whatever the peer has
// written by then.
class SmtpPeer {
 public:
  // `port` 0 picks a free one; `host` is the loopback address to listen on.
  SmtpPeer(const std::string& logPath, std::vector<std::string> options,
           const std::string& host = "127.0.0.1", int port = 0)
      : log_(logPath), host_(host) {
    // A nonzero port is used as given; zero asks FreeLoopbackPort for a free stream port.
    port_ = port ? port : FreeLoopbackPort(SOCK_STREAM);
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELL_SOURCE_DIR) + "/tests/mail/smtp_peer.py",
                                     "--port", std::to_string(port_), "--log", logPath, "--host", host};
    // Extra options follow the fixed arguments, in the order they were passed.
    argv.insert(argv.end(), options.begin(), options.end());
    process_ = std::make_unique<ChildProcess>(argv);
    // Ready is false if the process did not start or nothing listened on host_:port_. The && skips
    // the wait when the start already failed.
    ready_ = process_->Started() && WaitUntilListening();
  }

  bool Ready() const { return ready_; }
  int Port() const { return port_; }
  const std::string& Address() const { return host_; }

  // Every JSON line recorded so far.
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(log_);
    std::string line;
    // Blank lines are skipped. Every other line must be a complete JSON document, or parse throws.
    while (std::getline(in, line))
      if (!line.empty()) records.push_back(nlohmann::json::parse(line));
    return records;
  }
  std::vector<nlohmann::json> Messages() const {
    std::vector<nlohmann::json> messages;
    // Records with a "data" key count as messages and those with "line" as command lines, so a
    // record holding both would appear in both lists.
    for (auto& r : Records())
      if (r.contains("data")) messages.push_back(r);
    return messages;
  }
  std::vector<std::string> CommandLines() const {
    std::vector<std::string> lines;
    for (auto& r : Records())
      if (r.contains("line")) lines.push_back(r["line"].get<std::string>());
    return lines;
  }
  static std::string Data(const nlohmann::json& message) {
    // The "data" field holds the message base64-encoded; this returns its raw bytes.
    return Base64Decode(message["data"].get<std::string>());
  }

 private:
  bool WaitUntilListening() { return WaitUntilTcpListening(host_, port_); }

  std::string log_;
  std::string host_;
  int port_ = 0;
  bool ready_ = false;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace testing_support
