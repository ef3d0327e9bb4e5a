// The main window as a local web page: serves the embedded assets and a small
// JSON API (state with long polling, texts, and the commands "Delete log",
// "Import now" and Quit). Every request needs the web secret (see WebAccess.h)
// and every answer carries headers that forbid framing, inline script and
// type sniffing. Commands also need the X-Pellgate-Action header, which a
// foreign web page cannot send without a CORS preflight we never grant.
// Open pages wait for news without taking the threads commands need.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gateway/shell/WebSettingsApi.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace shell {

class GatewayMainWindow;

struct WebCommands {
  std::function<void()> deleteLog;
  std::function<void()> importNow;
  std::function<void()> quit;
  std::function<void()> reload;  // read the settings and files again
  SettingsServices settings;     // what the settings pages ask the engines
};

class WebInterface {
 public:
  static constexpr int kDefaultPort = 20080;
  static constexpr const char* kActionHeader = "X-Pellgate-Action";
  // Long polls waiting at once; more are told to come back later, so the
  // connection threads left over always serve commands.
  static constexpr int kMaxWaitingPages = 256;
  static constexpr std::size_t kMaxConnectionThreads = 512;

  // `secret`: the token of the secret file; every request must bring it.
  WebInterface(GatewayMainWindow& window, WebCommands commands, std::string version, std::string secret);
  // The same over a server object of the caller's (one that can also be fed
  // requests without a socket, for fuzzing).
  WebInterface(GatewayMainWindow& window, WebCommands commands, std::string version, std::string secret,
               std::unique_ptr<httplib::Server> server);
  ~WebInterface();  // Stop()
  WebInterface(const WebInterface&) = delete;
  WebInterface& operator=(const WebInterface&) = delete;

  // Binds and starts serving on its own thread; throws std::runtime_error
  // when the address cannot be bound (port in use, bad address). Port 0
  // takes any free port (see Port()).
  void Start(const std::string& address, int port);
  // Wakes long polls and stops serving; waits for the handlers to finish.
  void Stop();

  // "127.0.0.1:20080".
  std::string Endpoint() const;
  int Port() const { return port_; }

 private:
  void InstallRoutes();
  bool Admit(const httplib::Request& request, httplib::Response& response) const;

  GatewayMainWindow& window_;
  WebCommands commands_;
  std::string version_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  std::string address_;
  int port_ = 0;
  std::string secret_;
  std::string computerName_;
  int listenSocket_ = -1;
};

}  // namespace shell
