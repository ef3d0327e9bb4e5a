// See ProgramStarter.h.
#include "gateway/dispatch/ProgramStarter.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace dispatch {
namespace {

StartResult Spawn(const std::string& program, const std::vector<std::string>& argv, pid_t* pid) {
  StartResult result;
  if (program.empty() || argv.empty()) {
    result.error = "no program named";
    return result;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The child gets no input and none of the gateway's descriptors (listening
  // sockets, spool files), whether or not they were opened close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  int rc = posix_spawnp(pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = program + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  return result;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

StartResult ProgramStarter::Start(const std::string& program, const std::vector<std::string>& argv,
                                  FailureReport onFailure) const {
  pid_t pid = 0;
  StartResult result = Spawn(program, argv, &pid);
  if (!result.started) return result;
  std::thread([pid, program, report = std::move(onFailure)] {
    int code = WaitFor(pid);
    if (code != 0 && report) {
      report(code < 0 ? program + " was stopped by a signal" : program + " ended with exit code " + std::to_string(code));
    }
  }).detach();
  return result;
}

StartResult ProgramStarter::Run(const std::vector<std::string>& argv) const {
  pid_t pid = 0;
  StartResult result = Spawn(argv.empty() ? std::string() : argv[0], argv, &pid);
  if (result.started) result.exitCode = WaitFor(pid);
  return result;
}

}  // namespace dispatch
