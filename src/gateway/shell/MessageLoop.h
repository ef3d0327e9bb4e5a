// The daemon's message loop: the main thread sleeps here until SIGTERM, SIGINT
// or a Quit command ends the run. Signals arrive through a signalfd and Quit
// through an eventfd, so the wait is one poll() with no timeout.
#pragma once

namespace shell {

class MessageLoop {
 public:
  // Blocks SIGTERM and SIGINT for this thread and every thread started after
  // it (so only the loop sees them) and ignores SIGPIPE. Construct it first.
  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Ends the loop as Quit does; callable from any thread, any number of times.
  void PostQuit();

  // Runs until quit; returns the signal number that ended it, or 0 for Quit.
  int Run();

 private:
  int signalFd_ = -1;
  int quitFd_ = -1;
};

}  // namespace shell
