// The activity list: splitting at 200 characters without losing any, the
// memory bound, "Delete log", readers catching up, and the log file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/shell/ActivityLog.h"

namespace shell {
namespace {

// Builds a text of the given length that cycles through 26 letters from first, so a lost, doubled
// or reordered piece changes the joined result.
std::string Pattern(std::size_t length, char first = 'a') {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(first + i % 26);
  return text;
}

// Keeps only the text of each line, so whole lists can be compared with EXPECT_EQ without their
// ids or mail ids.
std::vector<std::string> Texts(const std::vector<ActivityLine>& lines) {
  std::vector<std::string> texts;
  for (const ActivityLine& line : lines) texts.push_back(line.text);
  return texts;
}

// Each case gives a length and the piece sizes Add must produce: 450 characters become 200, 200
// and 50. An empty text makes no line, and Add returns 0.
TEST(ActivityLogTest, SplitsIntoLinesOfAtMost200Characters) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {199, {199}},
      {200, {200}},
      {201, {200, 1}},
      {450, {200, 200, 50}},
      {600, {200, 200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text = Pattern(c.length);
    // An empty path gives a log with no file, so these cases check only the in-memory list.
    ActivityLog log("");
    // Add returns how many lines it made, which must equal the number of pieces.
    EXPECT_EQ(c.pieces.size(), log.Add(text));
    std::vector<ActivityLine> lines = log.Lines();
    ASSERT_EQ(c.pieces.size(), lines.size());
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(c.pieces[i], lines[i].text.size());
      joined += lines[i].text;
    }
    EXPECT_EQ(text, joined);  // in order, nothing lost
  }
}

// The second constructor argument caps the list at 5 lines, so after 8 adds the oldest 3 are gone.
TEST(ActivityLogTest, KeepsOnlyTheNewestLinesInMemory) {
  ActivityLog log("", 5);
  for (int i = 1; i <= 8; ++i) log.Add("line " + std::to_string(i));
  EXPECT_EQ((std::vector<std::string>{"line 4", "line 5", "line 6", "line 7", "line 8"}), Texts(log.Lines()));
  // Ids start at 1 and count every added line. Trimming the first three leaves ids 4 to 8; it does
  // not renumber them.
  EXPECT_EQ(4u, log.Lines().front().id);
  EXPECT_EQ(8u, log.Lines().back().id);
}

TEST(ActivityLogTest, DeleteLogEmptiesTheListAndReadersStartOver) {
  ActivityLog log("");
  log.Add("before 1");
  log.Add("before 2");
  // LinesSince(0, 0) is how a new reader asks for everything. The generation and lastId it returns
  // are what the reader passes on its next call.
  ActivityUpdate seen = log.LinesSince(0, 0);
  EXPECT_EQ(2u, seen.lines.size());

  // Clear is the "Delete log" action.
  log.Clear();
  EXPECT_TRUE(log.Lines().empty());
  log.Add("after");

  // A reader that knew the old generation gets the whole (new) list, so it
  // can throw its copy away.
  ActivityUpdate update = log.LinesSince(seen.generation, seen.lastId);
  // Clear starts a new generation, which tells the reader that its afterId no longer applies.
  EXPECT_NE(seen.generation, update.generation);
  EXPECT_EQ((std::vector<std::string>{"after"}), Texts(update.lines));
  EXPECT_EQ(3u, update.lastId);  // ids keep counting across a delete
}

TEST(ActivityLogTest, ReaderGetsOnlyWhatItHasNotSeen) {
  // The cap of 4 lines lets the six adds below trim lines this reader has not yet seen.
  ActivityLog log("", 4);
  for (int i = 1; i <= 3; ++i) log.Add("line " + std::to_string(i));
  ActivityUpdate first = log.LinesSince(0, 0);
  struct Case {
    const char* name;
    uint64_t afterId;
    std::vector<std::string> expected;
  } cases[] = {
      {"seen nothing", 0, {"line 1", "line 2", "line 3"}},
      {"seen one", 1, {"line 2", "line 3"}},
      {"seen all", 3, {}},
      {"ahead of the list", 9, {}},
  };
  // Within the same generation, only lines with an id above afterId come back. An afterId beyond
  // the newest id returns nothing rather than failing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, Texts(log.LinesSince(first.generation, c.afterId).lines));
  }
  // Lines trimmed away while the reader slept: it gets what is still there.
  for (int i = 4; i <= 9; ++i) log.Add("line " + std::to_string(i));
  EXPECT_EQ((std::vector<std::string>{"line 6", "line 7", "line 8", "line 9"}),
            Texts(log.LinesSince(first.generation, 2).lines));
}

// Four threads each add 300 texts of 450 characters: one tag letter per thread plus Pattern(449).
// Each text splits into pieces of 200, 200 and 50.
TEST(ActivityLogTest, ConcurrentWritersLoseNothingAndKeepEachTextTogether) {
  ActivityLog log("");
  constexpr int kThreads = 4;
  constexpr int kTexts = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kTexts; ++i) log.Add(std::string(1, static_cast<char>('A' + t)) + Pattern(449));
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<ActivityLine> lines = log.Lines();
  // 4 * 300 * 3 = 3600 lines, so no text is lost when threads add at the same time.
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kTexts * 3), lines.size());
  std::string expected = Pattern(449);
  // Steps three lines at a time. This only holds if the three pieces of one Add sit next to each
  // other in the list.
  for (std::size_t i = 0; i < lines.size(); i += 3) {
    std::string text = lines[i].text + lines[i + 1].text + lines[i + 2].text;
    // Three adjacent pieces of one text add up to 200 + 200 + 50 = 450. Three first pieces from
    // different texts would give 600.
    ASSERT_EQ(450u, text.size()) << "at line " << i;
    // substr(1) drops the thread's tag letter, since only the 449 pattern characters are the same
    // in every thread.
    EXPECT_EQ(expected, text.substr(1)) << "pieces of one text interleaved at line " << i;
  }
}

// Gives each test its own directory under /tmp and removes it, with everything in it, afterwards.
class ActivityLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the name must be a writable array.
    char dir[] = "/tmp/activitylogXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Reads a file back one line at a time, without the newline. A file that cannot be opened yields
  // an empty vector.
  std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string dir_;
};

// Four adds are expected to give five file lines, because the 250-character text becomes two lines
// in the file just as in the list.
TEST_F(ActivityLogFileTest, EveryLineGoesToTheFileWithATimestampAndSurvivesDelete) {
  std::string path = dir_ + "/activity.log";
  {
    ActivityLog log(path);
    log.Add(Pattern(250));
    // The newline and the backslash must be escaped, so that the file keeps exactly one line per
    // list line.
    log.Add("two\nlines \\ here");
    // Clear empties only the in-memory list; the file keeps what was written before it.
    log.Clear();
    log.Add("after delete");
  }
  {
    ActivityLog reopened(path);  // a restart appends, never truncates
    reopened.Add("next run");
  }
  std::vector<std::string> lines = FileLines(path);
  ASSERT_EQ(5u, lines.size());
  // Each file line is a UTC timestamp, one space, then the text; group 1 captures the text.
  std::regex stamped(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z (.*)$)");
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, stamped)) << line;
    texts.push_back(match[1]);
  }
  // The newline is written as \x0A and the backslash is doubled, so an escape can be told apart
  // from a literal "\x" in the text.
  EXPECT_EQ((std::vector<std::string>{Pattern(250).substr(0, 200), Pattern(250).substr(200),
                                      "two\\x0Alines \\\\ here", "after delete", "next run"}),
            texts);
}

TEST_F(ActivityLogFileTest, LinesAboutAMailCarryItsIdInTheListAndTheFile) {
  std::string path = dir_ + "/activity.log";
  {
    ActivityLog log(path);
    // The second argument is a mail id, and it is stored on every line the text produces.
    log.Add("Mail From: anna@example.com", "0E77");
    log.Add(Pattern(250), "0E77");  // both pieces keep the id
    log.Add("Pellgate started");
    std::vector<std::string> ids;
    for (const ActivityLine& line : log.Lines()) ids.push_back(line.mailId);
    // Three lines carry the id: the short text and both pieces of the long one. A line added
    // without an id has an empty mailId.
    EXPECT_EQ((std::vector<std::string>{"0E77", "0E77", "0E77", ""}), ids);
  }
  std::vector<std::string> lines = FileLines(path);
  ASSERT_EQ(4u, lines.size());
  std::regex stamped(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z (.*)$)");
  std::vector<std::string> rest;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, stamped)) << line;
    rest.push_back(match[1]);
  }
  // In the file, the id appears in square brackets before the text; a line without an id has no
  // brackets.
  EXPECT_EQ((std::vector<std::string>{"[0E77] Mail From: anna@example.com", "[0E77] " + Pattern(250).substr(0, 200),
                                      "[0E77] " + Pattern(250).substr(200), "Pellgate started"}),
            rest);
}

// A file name from a mail with a line break or a terminal sequence in it must
// neither start a line of its own nor reach the terminal of whoever reads it.
TEST_F(ActivityLogFileTest, ControlBytesNeverReachTheListOrTheFile) {
  // Each case pairs a raw text with the escaped form expected in both the list and the file. A
  // control byte becomes \x followed by two upper-case hex digits.
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"forged line", "Saved report.pdf\r\n2026-01-01T00:00:00Z Fax sent",
       "Saved report.pdf\\x0D\\x0A2026-01-01T00:00:00Z Fax sent"},
      {"terminal sequence", "Saved \x1b[31mred\x1b[0m.pdf", "Saved \\x1B[31mred\\x1B[0m.pdf"},
      {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
  };
  const std::string path = dir_ + "/activity.log";
  ActivityLog log(path);
  std::vector<std::string> shown;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text stays under 200 characters even after escaping, so Add makes exactly one line.
    EXPECT_EQ(log.Add(c.text), 1u);
    EXPECT_EQ(log.Lines().back().text, c.shown);
    shown.push_back(c.shown);
  }
  std::vector<std::string> lines = FileLines(path);
  // An unescaped line break would have made the file longer than the number of cases.
  ASSERT_EQ(lines.size(), shown.size());
  // Everything after the first space is the text, because the timestamp itself contains no space.
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(lines[i].find(' ') + 1), shown[i]);
}

TEST_F(ActivityLogFileTest, AFullFileIsTurnedOverWithoutLosingTheNewestLines) {
  const std::string path = dir_ + "/activity.log";
  const uint64_t limit = 200;  // a few stamped lines of about 30 bytes
  {
    // The third argument is the file size limit in bytes.
    ActivityLog log(path, ActivityLog::kDefaultMaxLines, limit);
    for (int i = 1; i <= 20; ++i) log.Add("line " + std::to_string(i));
  }
  // When the file would grow past the limit, it is moved to path + ".1" and a new file is started.
  std::vector<std::string> older = FileLines(path + ".1");
  std::vector<std::string> current = FileLines(path);
  ASSERT_FALSE(older.empty());
  // After the turnover, the current file is under the limit again.
  EXPECT_LT(std::filesystem::file_size(path), limit);
  // The two files hold the newest lines without a gap, ending with the last.
  std::vector<std::string> both = older;
  both.insert(both.end(), current.begin(), current.end());
  const int first = 20 - static_cast<int>(both.size()) + 1;
  for (std::size_t i = 0; i < both.size(); ++i) {
    SCOPED_TRACE(both[i]);
    EXPECT_TRUE(both[i].ends_with(" line " + std::to_string(first + static_cast<int>(i))));
  }

  // A restart counts what the file already holds.
  std::filesystem::remove(path + ".1");
  // Appending limit bytes of x puts the existing file over the limit before the new log writes
  // anything.
  std::ofstream(path, std::ios::app) << std::string(limit, 'x') << "\n";
  // The size already on disk counts: after one Add the file has moved to ".1", and the current
  // file is empty.
  ActivityLog restarted(path, ActivityLog::kDefaultMaxLines, limit);
  restarted.Add("after restart");
  EXPECT_TRUE(std::filesystem::exists(path + ".1"));
  EXPECT_EQ(0u, std::filesystem::file_size(path));
}

TEST_F(ActivityLogFileTest, AnUnwritableFileLeavesTheListWorking) {
  // The parent directories do not exist, so the file cannot be written. Add still returns its line
  // count, and the list still shows the text.
  ActivityLog log(dir_ + "/missing/dir/activity.log");
  EXPECT_EQ(1u, log.Add("still shown"));
  EXPECT_EQ((std::vector<std::string>{"still shown"}), Texts(log.Lines()));
}

}  // namespace
}  // namespace shell
