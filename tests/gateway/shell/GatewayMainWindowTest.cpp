// The main window's state as viewers see it: waiting for changes, notices,
// the counter, and AddActivity reaching only a published window.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "gateway/shell/AddActivity.h"
#include "gateway/shell/GatewayMainWindow.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// A new window shows "Status", an empty information line, counter "0" and no activity. View(0, 0)
// returns the whole activity list here.
TEST(GatewayMainWindowTest, StartsWithTheInitialTexts) {
  GatewayMainWindow window({});
  MainWindowView view = window.View(0, 0);
  EXPECT_EQ("Status", view.statusLine);
  EXPECT_EQ("", view.informationLine);
  EXPECT_EQ("0", view.faxCounter);
  EXPECT_TRUE(view.activity.lines.empty());
}

// ActivityMailScope tags lines added on its own thread while it lives. An inner scope overrides
// the outer one until it ends, and lines from other threads carry no id.
TEST(GatewayMainWindowTest, TheMailScopeNamesTheMailOnItsOwnThreadOnly) {
  GatewayMainWindow window({});
  {
    ActivityMailScope outer("A1");
    window.AddActivity("outer");
    {
      ActivityMailScope inner("B2");
      window.AddActivity("inner");
      // Another thread (a server session) is not working on this mail.
      std::thread([&] { window.AddActivity("elsewhere"); }).join();
    }
    window.AddActivity("outer again");
  }
  window.AddActivity("after");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const ActivityLine& line : window.View(0, 0).activity.lines) seen.emplace_back(line.mailId, line.text);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"A1", "outer"}, {"B2", "inner"}, {"", "elsewhere"}, {"A1", "outer again"}, {"", "after"}}),
            seen);
}

// WaitForChange blocks until Version differs from known and returns a different version. The
// 20-second limit only keeps a hang from stalling the test.
TEST(GatewayMainWindowTest, AWaitingViewerWakesOnAChangeFromAnotherThread) {
  GatewayMainWindow window({});
  uint64_t known = window.Version();
  auto waiter = std::async(std::launch::async, [&] { return window.WaitForChange(known, 30s); });
  window.AddActivity("fax 4711 printed");
  ASSERT_EQ(std::future_status::ready, waiter.wait_for(20s));
  EXPECT_NE(known, waiter.get());
  EXPECT_EQ("fax 4711 printed", window.View(0, 0).activity.lines.at(0).text);
}

// Close must wake the waiter early. 20 seconds is well below its 60-second timeout, so a waiter
// released only by timing out would fail.
TEST(GatewayMainWindowTest, CloseReleasesEveryWaiter) {
  GatewayMainWindow window({});
  uint64_t known = window.Version();
  auto waiter = std::async(std::launch::async, [&] { return window.WaitForChange(known, 60s); });
  window.Close();
  EXPECT_EQ(std::future_status::ready, waiter.wait_for(20s));
}

// The cases run in order against one window, so each "again" case relies on the case before it.
// Version changes only when what a viewer sees changes.
TEST(GatewayMainWindowTest, ChangesThatShowBumpTheVersionAndRepeatsDoNot) {
  GatewayMainWindow window({});
  struct Case {
    const char* name;
    std::function<void()> change;
    bool bumps;
  } cases[] = {
      {"status", [&] { window.SetStatusLine("Import in 5 Seconds"); }, true},
      {"same status again", [&] { window.SetStatusLine("Import in 5 Seconds"); }, false},
      {"counter", [&] { window.SetFaxCounter(17); }, true},
      {"same counter again", [&] { window.SetFaxCounter(17); }, false},
      {"information", [&] { window.SetInformationLine("3 faxes waiting"); }, true},
      {"empty activity", [&] { window.AddActivity(""); }, false},
      {"activity", [&] { window.AddActivity("x"); }, true},
      {"delete log", [&] { window.DeleteLog(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t before = window.Version();
    c.change();
    EXPECT_EQ(c.bumps, window.Version() != before);
  }
  MainWindowView view = window.View(0, 0);
  EXPECT_EQ("Import in 5 Seconds", view.statusLine);
  EXPECT_EQ("17", view.faxCounter);
  EXPECT_EQ("3 faxes waiting", view.informationLine);
}

// AddNotice puts the text into the activity list and into a separate notices list, and DeleteLog
// does not empty the notices list.
TEST(GatewayMainWindowTest, ANoticeStaysAfterDeleteLog) {
  GatewayMainWindow window({});
  window.AddNotice("No FRITZ fax printer found");
  EXPECT_EQ("No FRITZ fax printer found", window.View(0, 0).activity.lines.at(0).text);
  window.DeleteLog();
  MainWindowView view = window.View(0, 0);
  EXPECT_TRUE(view.activity.lines.empty());
  EXPECT_EQ(std::vector<std::string>{"No FRITZ fax printer found"}, view.notices);
}

// The free functions AddActivity and SetStatusLine reach the window PublishMainWindow last set,
// from any thread. Before publishing, and after withdrawing with nullptr, the window does not
// receive them.
TEST(AddActivityTest, ReachesOnlyThePublishedWindow) {
  GatewayMainWindow window({});
  AddActivity("before publishing");
  PublishMainWindow(&window);
  std::thread other([] { AddActivity("from another thread"); });
  other.join();
  SetStatusLine("Import in 3 Seconds");
  PublishMainWindow(nullptr);
  AddActivity("after withdrawing");

  MainWindowView view = window.View(0, 0);
  ASSERT_EQ(1u, view.activity.lines.size());
  EXPECT_EQ("from another thread", view.activity.lines[0].text);
  EXPECT_EQ("Import in 3 Seconds", view.statusLine);
}

}  // namespace
}  // namespace shell
