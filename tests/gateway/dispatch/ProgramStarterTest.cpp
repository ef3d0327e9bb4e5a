// Starting print programs: exit codes, what the child inherits, and the
// report of a program that fails after it was started without waiting.
#include "gateway/dispatch/ProgramStarter.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace dispatch {
namespace {

TEST(ProgramStarter, RunWaitsAndGivesTheExitCode) {
  struct Case {
    std::vector<std::string> argv;
    bool started;
    int exitCode;
  };
  const Case cases[] = {
      {{"sh", "-c", "exit 0"}, true, 0},
      {{"sh", "-c", "exit 7"}, true, 7},
      {{"sh", "-c", "kill -9 $$"}, true, -1},
      {{"/nonexistent/program"}, false, -1},
      {{}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "<empty>" : c.argv.back());
    StartResult result = ProgramStarter().Run(c.argv);
    EXPECT_EQ(result.started, c.started);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.error.empty(), c.started);
  }
}

TEST(ProgramStarter, ChildGetsNoInputAndNoInheritedDescriptors) {
  int inherited = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inherited, 3);
  std::string check = "[ -e /proc/self/fd/" + std::to_string(inherited) + " ] && exit 1; read line && exit 2; exit 0";
  StartResult result = ProgramStarter().Run({"sh", "-c", check});
  ::close(inherited);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0);
}

TEST(ProgramStarter, StartReportsAFailingExitLater) {
  std::promise<std::string> reported;
  std::future<std::string> report = reported.get_future();
  StartResult result = ProgramStarter().Start("sh", {"converter", "-c", "exit 3"},
                                              [&](const std::string& what) { reported.set_value(what); });
  ASSERT_TRUE(result.started);
  ASSERT_EQ(report.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(report.get(), "sh ended with exit code 3");
}

}  // namespace
}  // namespace dispatch
