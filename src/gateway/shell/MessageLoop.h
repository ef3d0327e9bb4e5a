// The daemon's message loop: the main thread sleeps here until SIGTERM, SIGINT
// or a Quit command ends the run. Signals arrive through a signalfd and Quit
// through an eventfd, so the wait is one poll() with no timeout.
#pragma once

#include <functional>

namespace shell {

class MessageLoop {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP for this thread and every thread started after
  // it (so only the loop sees them) and ignores SIGPIPE. Construct it first.
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Ends the loop as Quit does; callable from any thread, any number of times.
  void PostQuit();

  // Asks the loop to call the reload handler; callable from any thread.
  // SIGHUP does the same.
  void PostReload();
  // Called on the loop's thread for each reload request. Set before Run().
  void SetReloadHandler(std::function<void()> handler) { reload_ = std::move(handler); }

  // Runs until quit; returns the signal number that ended it, or 0 for Quit.
  int Run();

 private:
  int signalFd_ = -1;
  int quitFd_ = -1;
  int reloadFd_ = -1;
  std::function<void()> reload_;
};

}  // namespace shell
