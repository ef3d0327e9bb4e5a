// The viewer's handling of lines: filters, redirect, save and clear, and the
// record decoding of the receiving socket.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>

#include "viewer/ServerConnect.h"
#include "viewer/TraceReceiver.h"
#include "viewer/TraceViewer.h"
#include "viewer/ViewerMenus.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own directory made by mkdtemp, and TearDown removes it with everything in it.
class ViewerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/viewertestXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// Copies every stored line in order, including the start line the viewer begins with.
std::vector<std::string> Stored(const TraceViewer& viewer) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < viewer.Lines().Count(); ++i) out.emplace_back(viewer.Lines().Line(i));
  return out;
}

TEST(TraceViewerTest, StartsWithTheStartLine) {
  TraceViewer viewer;
  EXPECT_EQ(std::vector<std::string>{"Server log started"}, Stored(viewer));
}

// Receive returns whether the line was stored. Filters compare a case-sensitive prefix, and the
// prefix need not match the command's name. kFilterAll keeps every line, even an empty one. The
// count of 2 includes the start line.
TEST(TraceViewerTest, FiltersKeepOnlyTheirPrefix) {
  struct Case {
    viewer::Command filter;
    std::string line;
    bool kept;
  } cases[] = {
      {viewer::Command::kFilterCorbsync, "Corbsync: hello", true},
      {viewer::Command::kFilterCorbsync, "VELKOR: hello", false},
      {viewer::Command::kFilterCorbsync, "corbsync: case matters", false},
      {viewer::Command::kFilterBrimvale, "NorpeerServer: up", true},
      {viewer::Command::kFilterBrimvale, "Brimvale: not its prefix", false},
      {viewer::Command::kFilterHaldlib, "Haldlib:x", true},
      {viewer::Command::kFilterLock, "Locked door", true},
      {viewer::Command::kFilterAll, "", true},
      {viewer::Command::kFilterAll, "VELKOR: anything", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TraceViewer viewer;
    viewer.SetFilter(viewer::FilterPrefix(c.filter));
    EXPECT_EQ(c.kept, viewer.Receive(c.line));
    EXPECT_EQ(c.kept ? 2u : 1u, viewer.Lines().Count());
  }
}

// Setting a filter leaves lines that are already stored untouched.
TEST(TraceViewerTest, FilterAppliesOnlyToLaterLines) {
  TraceViewer viewer;
  viewer.Receive("VELKOR: before");
  viewer.SetFilter("Corbsync:");
  viewer.Receive("VELKOR: after");
  EXPECT_EQ((std::vector<std::string>{"Server log started", "VELKOR: before"}), Stored(viewer));
}

// While redirected, Receive stores nothing and returns false. Each line goes to the file cut to
// 250 characters, followed by '\n'. The viewer stores the redirect notice and an empty line.
TEST_F(ViewerFiles, RedirectCutsAt250AndStoresTheNotice) {
  TraceViewer viewer;
  std::string path = dir_ + "/log.txt";
  ASSERT_TRUE(viewer.RedirectTo(path));
  EXPECT_FALSE(viewer.Receive(std::string(300, 'r')));
  EXPECT_FALSE(viewer.Receive("short"));
  EXPECT_EQ(std::string(250, 'r') + "\nshort\n", Read("log.txt"));
  EXPECT_EQ((std::vector<std::string>{"Server log started", "Redirected to file " + path, ""}), Stored(viewer));
}

// The 250-character cut applies only to the redirect file.
TEST_F(ViewerFiles, LongLineIsStoredWholeWhenNotRedirected) {
  TraceViewer viewer;
  viewer.Receive(std::string(300, 's'));
  EXPECT_EQ(300u, viewer.Lines().Line(1).size());
}

// Every stored line is written with a trailing '\n', so the empty line gives "\n\n". Clear also
// removes the start line, so the second save writes an empty file.
TEST_F(ViewerFiles, SaveWritesEveryStoredLineAndClearEmptiesIt) {
  TraceViewer viewer;
  viewer.Receive("one");
  viewer.Receive("");
  ASSERT_TRUE(viewer.SaveTo(dir_ + "/save.txt"));
  EXPECT_EQ("Server log started\none\n\n", Read("save.txt"));
  viewer.Clear();
  ASSERT_TRUE(viewer.SaveTo(dir_ + "/save.txt"));
  EXPECT_EQ("", Read("save.txt"));
}

TEST_F(ViewerFiles, UnopenableFilesFailWithoutSideEffects) {
  TraceViewer viewer;
  // Saving into a directory that does not exist fails.
  EXPECT_FALSE(viewer.SaveTo(dir_ + "/missing/save.txt"));
  ASSERT_TRUE(viewer.RedirectTo(dir_ + "/first.txt"));
  // A failed second redirect has already closed the first: lines show again.
  EXPECT_FALSE(viewer.RedirectTo(dir_ + "/missing/second.txt"));
  EXPECT_FALSE(viewer.IsRedirected());
  EXPECT_TRUE(viewer.Receive("visible again"));
}

// A record is a 4-byte prefix followed by the text. The text ends at the first NUL or at the end
// of the record. A 2-byte record yields nullopt.
TEST(TraceReceiverTest, DecodesRecords) {
  struct Case {
    std::string name;
    std::string record;
    std::optional<std::string> text;
  } cases[] = {
      {"normal", std::string("\xe8\x03\0\0", 4) + std::string("VELKOR: x\0", 10), "VELKOR: x"},
      {"text stops at NUL", std::string("\xe8\x03\0\0", 4) + std::string("ab\0cd", 5), "ab"},
      {"missing NUL takes all", std::string("\xe8\x03\0\0", 4) + "abc", "abc"},
      {"empty text", std::string("\xe8\x03\0\0\0", 5), ""},
      {"too short", std::string("\xe8\x03", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, TraceReceiver::DecodeRecord(c.record.data(), c.record.size()));
  }
}

// While the first receiver is open, a second Open on the same path fails with an error containing
// "already". Both receivers close at the end of the block.
TEST_F(ViewerFiles, SecondReceiverIsRefusedAndStaleSocketReplaced) {
  std::string path = dir_ + "/logscope.sock";
  std::string error;
  {
    TraceReceiver first;
    ASSERT_TRUE(first.Open(path, error)) << error;
    TraceReceiver second;
    EXPECT_FALSE(second.Open(path, error));
    EXPECT_NE(std::string::npos, error.find("already")) << error;
  }
  // A socket file nobody holds (a crashed viewer) does not block a new one.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ::close(fd);
  TraceReceiver third;
  EXPECT_TRUE(third.Open(path, error)) << error;
}

// ConnectToServer looks in the given directory for a status socket that answers and returns its
// file name, or "" when there is none.
TEST_F(ViewerFiles, ConnectAsksTheFirstRunningStatusServer) {
  std::string path = dir_ + "/Brimvale - Status";
  TraceReceiver status;  // stands in for the family server's status socket
  std::string error;
  ASSERT_TRUE(status.Open(path, error)) << error;
  EXPECT_EQ("Brimvale - Status", viewer::ConnectToServer(dir_, dir_ + "/logscope.sock"));
  EXPECT_EQ("", viewer::ConnectToServer(dir_ + "/none", dir_ + "/logscope.sock"));
}

// The English menus hold exactly these five commands, in this order. The German menus hold 11
// items in all.
TEST(ViewerMenusTest, EnglishMenusOfferOnlyTheFourCommandsAndAbout) {
  std::vector<viewer::Command> english;
  for (const auto& menu : viewer::TextsFor(false).menus)
    for (const auto& item : menu.items) english.push_back(item.command);
  using viewer::Command;
  EXPECT_EQ((std::vector<Command>{Command::kSave, Command::kExit, Command::kConnect, Command::kClear,
                                  Command::kAbout}),
            english);
  std::size_t german = 0;
  for (const auto& menu : viewer::TextsFor(true).menus) german += menu.items.size();
  EXPECT_EQ(11u, german);
}

}  // namespace
