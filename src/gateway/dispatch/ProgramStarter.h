// Starts the programs that print documents (commands of the print command
// table, the file viewer): with an argument vector, never through a shell.
// A program started without waiting is watched by a thread of its own, which
// reports a failing exit through `onFailure`, so a conversion that fails is
// seen by the user and no finished child is left as a zombie.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dispatch {

struct StartResult {
  bool started = false;
  int exitCode = -1;  // only for Run: the exit code, or -1 when killed by a signal
  std::string error;  // why it could not be started
  bool timedOut = false;
};

class ProgramStarter {
 public:
  // Called on the watching thread with a description ("prog ended with exit
  // code 2") when a program started by Start ends unsuccessfully.
  using FailureReport = std::function<void(const std::string& description)>;

  // Starts program (searched in PATH when it has no "/") with the argument
  // vector argv, without waiting.
  StartResult Start(const std::string& program, const std::vector<std::string>& argv, FailureReport onFailure) const;
  // Starts argv[0] and waits until it ends.
  StartResult Run(const std::vector<std::string>& argv) const;
  // Starts program with argv and waits at most timeoutMs for it to end; a
  // program still running then is killed with everything it started, and
  // timedOut is set. `extraEnvironment` ("NAME=value") is added to ours.
  StartResult RunWithin(const std::string& program, const std::vector<std::string>& argv, int timeoutMs,
                        const std::vector<std::string>& extraEnvironment = {}) const;
};

}  // namespace dispatch
