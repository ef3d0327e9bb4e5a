// Starting print programs: exit codes, what the child inherits, and the
// report of a program that fails after it was started without waiting.
#include "gateway/dispatch/ProgramStarter.h"
#include "gateway/dispatch/PrintDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace dispatch {
namespace {

// Each case runs to the end and passes the exit code through; a shell killed by a signal still
// counts as started but reports -1, the same exit code as the two cases that never start.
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
    // The trace names the last argument, with a placeholder for the empty case because back() on
    // an empty vector is undefined.
    SCOPED_TRACE(c.argv.empty() ? "<empty>" : c.argv.back());
    StartResult result = ProgramStarter().Run(c.argv);
    EXPECT_EQ(result.started, c.started);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // An error text is expected exactly when the program did not start, so it is what tells a
    // failed start from a killed program when both report -1.
    EXPECT_EQ(result.error.empty(), c.started);
  }
}

TEST(ProgramStarter, ChildGetsNoInputAndNoInheritedDescriptors) {
  int inherited = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // A number of 3 or more cannot be one of the three standard streams, so finding it in the child
  // can only mean it was inherited.
  ASSERT_GE(inherited, 3);
  // The script exits 1 if the descriptor is still open in the child and 2 if a line can be read
  // from its input, so exit code 0 means both checks passed.
  std::string check = "[ -e /proc/self/fd/" + std::to_string(inherited) + " ] && exit 1; read line && exit 2; exit 0";
  StartResult result = ProgramStarter().Run({"sh", "-c", check});
  ::close(inherited);
  EXPECT_TRUE(result.started);
  // Anything but 0 names the failed check: 1 for the leaked descriptor, 2 for readable input.
  EXPECT_EQ(result.exitCode, 0);
}

// Start returns without waiting, and the exit is reported later through the callback.
TEST(ProgramStarter, StartReportsAFailingExitLater) {
  // The promise lets the test block until the callback fires, whichever thread calls it.
  std::promise<std::string> reported;
  std::future<std::string> report = reported.get_future();
  // The first argument is the program that is run and the vector is its argv, so argv[0] here is
  // "converter" while the program is "sh".
  StartResult result = ProgramStarter().Start("sh", {"converter", "-c", "exit 3"},
                                              [&](const std::string& what) { reported.set_value(what); });
  ASSERT_TRUE(result.started);
  // The twenty-second bound makes a missing report fail the test instead of hanging it.
  ASSERT_EQ(report.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The report names the program that was run, "sh", not the argv[0] it was given.
  EXPECT_EQ(report.get(), "sh ended with exit code 3");
}

// RunWithin is given a 300 limit and one extra environment entry, whose value contains spaces and
// must reach the script whole.
TEST(ProgramStarter, RunWithinEndsAHungProgramWithItsChildren) {
  char dir[] = "/tmp/starterXXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir));
  const std::string marker = std::string(dir) + "/child-alive";
  struct Case {
    const char* name;
    std::string script;
    bool timedOut;
    int exitCode;
  };
  const Case cases[] = {
      {"ends in time", "exit 4", false, 4},
      {"sees the extra variable", "[ \"$PELL_DOCUMENT_NAME\" = \"Microsoft Word - a.doc\" ]", false, 0},
      // The grandchild would touch the marker after the parent is killed, were it left running.
      {"hangs", "(sleep 1; touch " + marker + ") & sleep 30", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is shared by all cases; only the "hangs" script outlasts it, and it must come back
    // timed out with exit code -1.
    StartResult result = ProgramStarter().RunWithin("sh", {"sh", "-c", c.script}, 300,
                                                    {"PELL_DOCUMENT_NAME=Microsoft Word - a.doc"});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.timedOut, c.timedOut);
    EXPECT_EQ(result.exitCode, c.exitCode);
  }
  // Long enough for a surviving grandchild to have touched the marker.
  StartResult waited = ProgramStarter().Run({"sh", "-c", "sleep 2"});
  EXPECT_TRUE(waited.started);
  // If killing the timed-out shell left its background subshell running, that subshell would have
  // created the marker during the two-second wait.
  EXPECT_NE(0, ::access(marker.c_str(), F_OK)) << "the hung program's child was ended too";
  ::rmdir(dir);
}

// Failures caused by the printer, its queue or a full disk count as passing; an unreadable input
// file or a failed conversion do not.
TEST(PrintFailure, PassingCausesAreTheOnesThatGoAway) {
  struct Case {
    std::string error;
    bool passing;
  };
  const Case cases[] = {
      {"Printer not found", true},
      {"no printer named \"FRITZfax\"", true},
      {"cannot write the job document: No space left on device", true},
      {"cannot lock the queue of \"FRITZfax\"", true},
      {"cannot read /tmp/x.pdf: No such file or directory", false},
      {"conversion of a.doc to PDF failed (exit code 1)", false},
  };
  // Each error text is printed on a mismatch, so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(IsPassingPrintFailure(c.error), c.passing) << c.error;
}

}  // namespace
}  // namespace dispatch
