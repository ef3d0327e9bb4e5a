// See ProgramStarter.h.
#include "gateway/dispatch/ProgramStarter.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Read in Spawn to pass the gateway's own environment on to each child.
extern char** environ;

namespace dispatch {
namespace {

// Shared by Start, Run and RunWithin. `pid` is filled only when `started` is true, and a failure
// is reported as text in `error`.
StartResult Spawn(const std::string& program, const std::vector<std::string>& argv, pid_t* pid,
                  bool ownGroup = false, const std::vector<std::string>& extraEnvironment = {}) {
  StartResult result;
  if (program.empty() || argv.empty()) {
    result.error = "no program named";
    return result;
  }
  std::vector<char*> args;
  // The pointers point into argv's strings, so argv must stay alive until posix_spawnp returns.
  // The cast is only there because the spawn API takes char* arrays.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The child gets no input and none of the gateway's descriptors (listening
  // sockets, spool files), whether or not they were opened close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Descriptor 0 is reopened on /dev/null, 1 and 2 are inherited, and every descriptor from 3 up
  // is closed in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    // A group of its own, so a program that hangs can be ended with its children.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child's own pid its group id, which is the group RunWithin's kill(-pid)
    // signals.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<char*> environment;
  // The extra variables are listed ahead of the inherited ones; a name given in both appears
  // twice.
  for (const std::string& variable : extraEnvironment) environment.push_back(const_cast<char*>(variable.c_str()));
  for (char** variable = environ; *variable; ++variable) environment.push_back(*variable);
  environment.push_back(nullptr);
  // posix_spawnp returns an error number instead of setting errno, so `rc` is what goes to
  // strerror.
  int rc = posix_spawnp(pid, program.c_str(), &actions, &attributes, args.data(), environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = program + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  return result;
}

// Retries waitpid while it is interrupted by a signal, which also reaps the child. Returns the
// exit status, or -1 when the child died by a signal or could not be waited for.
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
  // The thread holds its own copies of pid, program and the callback, so it can outlive this call.
  // It is detached and reaps the child whenever it ends; for example, exit status 2 reports "prog
  // ended with exit code 2".
  std::thread([pid, program, report = std::move(onFailure)] {
    int code = WaitFor(pid);
    if (code != 0 && report) {
      report(code < 0 ? program + " was stopped by a signal" : program + " ended with exit code " + std::to_string(code));
    }
  }).detach();
  return result;
}

StartResult ProgramStarter::RunWithin(const std::string& program, const std::vector<std::string>& argv,
                                      int timeoutMs, const std::vector<std::string>& extraEnvironment) const {
  pid_t pid = 0;
  StartResult result = Spawn(program, argv, &pid, true, extraEnvironment);
  if (!result.started) return result;
  // The pidfd becomes readable when the process ends, so poll can wait with a timeout. When
  // pidfd_open fails, WaitFor below waits with no limit.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    int ready = 0;
    do {
      // After an interruption, poll starts again with the full timeoutMs.
      ready = ::poll(&ended, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    // A result of 0 means the time ran out. The negative pid sends SIGKILL to the whole group
    // Spawn created, so the program's own children die too.
    if (ready == 0) {
      ::kill(-pid, SIGKILL);
      result.timedOut = true;
    }
  }
  // Also runs after a kill, so a killed child is reaped too; its exitCode is then -1.
  result.exitCode = WaitFor(pid);
  return result;
}

// argv[0] serves as the program. An empty argv passes an empty program name, which Spawn rejects
// with "no program named".
StartResult ProgramStarter::Run(const std::vector<std::string>& argv) const {
  pid_t pid = 0;
  StartResult result = Spawn(argv.empty() ? std::string() : argv[0], argv, &pid);
  if (result.started) result.exitCode = WaitFor(pid);
  return result;
}

}  // namespace dispatch
