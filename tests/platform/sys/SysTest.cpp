// Atomic writes, unique names and time conversions of the system layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "platform/sys/AtomicFile.h"
#include "platform/sys/Clock.h"
#include "platform/sys/MappedFile.h"
#include "platform/sys/SysPaths.h"
#include "platform/sys/TempNames.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory from mkdtemp, which fills in the XXXXXX and so needs a writable
// array; TearDown removes it with everything inside.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/systestXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TempDir, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
  std::string path = dir_ + "/file.txt";
  // These calls return error codes, so false means success.
  ASSERT_FALSE(sys::WriteFileAtomically(path, "old"));
  ASSERT_FALSE(sys::WriteFileAtomically(path, std::string(100000, 'n')));
  std::string back;
  ASSERT_FALSE(sys::ReadWholeFile(path, back));
  EXPECT_EQ(std::string(100000, 'n'), back);
  // Only the target is left after two replacements, so no temporary survived.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
}

TEST_F(TempDir, AtomicWriteIntoMissingDirectoryFailsCleanly) {
  EXPECT_TRUE(sys::WriteFileAtomically(dir_ + "/missing/file.txt", "x"));
  std::string out;
  // The failed write created nothing, so reading the same path fails too.
  EXPECT_TRUE(sys::ReadWholeFile(dir_ + "/missing/file.txt", out));
}

// Every way of writing a file, synced or not, replaces it whole, leaves no
// temporary behind, and fails cleanly where the directory is missing.
TEST_F(TempDir, EveryAtomicWriterReplacesWholeAndFailsCleanly) {
  using Writer = std::error_code (*)(const std::string&, const std::string&, int);
  const struct {
    const char* name;
    const char* file;
    Writer write;
  } writers[] = {{"synced with its directory", "a.txt", sys::WriteFileAtomically},
                 {"working file, not synced", "b.txt", sys::WriteWorkingFile},
                 {"synced, directory left to the caller", "c.txt", sys::WriteFileBeforeDirectorySync}};
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string path = dir_ + "/" + w.file;
    ASSERT_FALSE(w.write(path, std::string(100000, 'o'), 0600));
    ASSERT_FALSE(w.write(path, "new", 0640));
    std::string back;
    ASSERT_FALSE(sys::ReadWholeFile(path, back));
    EXPECT_EQ("new", back);
    struct stat status{};
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    // The mode of the latest write wins: the file first written at 0600 ends at 0640 after being
    // replaced.
    EXPECT_EQ(0640u, status.st_mode & 0777);

    EXPECT_TRUE(w.write(dir_ + "/missing/file.txt", "x", 0600));
    // A failed write does not create the missing directory.
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
  }
  // After syncing, the listing must hold only the three targets.
  sys::SyncDirectory(dir_);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(TempDir, PiecewiseWriterJoinsThePiecesAndASourceThatFailsHalfWayChangesNothing) {
  const std::string path = dir_ + "/piecewise.bin";
  // Builds a source that feeds each piece to the sink, stops as soon as the sink refuses one, and
  // reports failure at the end when sourceFails is set even though every piece was accepted.
  auto pieces = [](std::vector<std::string> list, bool sourceFails) {
    return [list, sourceFails](const sys::ChunkSink& sink) {
      for (const std::string& piece : list)
        if (!sink(piece)) return false;
      return !sourceFails;
    };
  };
  ASSERT_FALSE(sys::WriteWorkingFileFrom(path, pieces({"old ", std::string(70000, 'o'), " end"}, false)));
  std::string before;
  ASSERT_FALSE(sys::ReadWholeFile(path, before));
  EXPECT_EQ("old " + std::string(70000, 'o') + " end", before);

  // A source that fails after part of its data gives io_error and leaves the old content
  // untouched.
  EXPECT_EQ(std::errc::io_error, sys::WriteWorkingFileFrom(path, pieces({"half of the new"}, true)));
  std::string after;
  ASSERT_FALSE(sys::ReadWholeFile(path, after));
  EXPECT_EQ(before, after);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"piecewise.bin"})) << "no temporary file is left behind";
}

TEST_F(TempDir, MappedFileShowsTheContentAndStaysReadableAfterDroppingItsPages) {
  const std::string path = dir_ + "/mapped.bin";
  std::string content(300000, '\0');
  // Multiplying by 7 and truncating to char fills the file with varied bytes, zero among them.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_FALSE(sys::WriteWorkingFile(path, content));
  std::error_code error;
  auto mapped = sys::MappedFile::Open(path, error);
  ASSERT_TRUE(mapped) << error.message();
  EXPECT_EQ(content, mapped->View());
  // After dropping resident pages, the view must still read the same bytes.
  mapped->DropResidentPages();
  EXPECT_EQ(content, mapped->View());

  ASSERT_FALSE(sys::WriteWorkingFile(dir_ + "/empty", ""));
  // An empty file maps to an empty view instead of failing.
  auto empty = sys::MappedFile::Open(dir_ + "/empty", error);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->View().empty());
  EXPECT_FALSE(sys::MappedFile::Open(dir_ + "/missing", error));
  EXPECT_EQ(std::errc::no_such_file_or_directory, error);
  // Opening a directory fails with some error set, not a particular one.
  EXPECT_FALSE(sys::MappedFile::Open(dir_, error)) << "a directory is no file to map";
  EXPECT_TRUE(error);
}

TEST_F(TempDir, UniqueFilesAreDistinctAndFollowThePattern) {
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) {
    // Each of 300 calls must return a distinct path starting with fax_ and ending in .tmp; an
    // empty path means failure.
    std::string path = sys::CreateUniqueFile(dir_, "fax_", ".tmp");
    ASSERT_FALSE(path.empty());
    std::string name = fs::path(path).filename();
    EXPECT_EQ(0u, name.rfind("fax_", 0));
    EXPECT_EQ(".tmp", name.substr(name.size() - 4));
    EXPECT_TRUE(names.insert(path).second) << path;
  }
}

TEST(ClockTest, FileTimeRoundTripsAndKnownEpoch) {
  EXPECT_EQ(116444736000000000ull, sys::FileTimeFromUnix(0));
  // The input weekday is 0, so the weekday read back is computed by the conversion, not copied;
  // the minute is not compared.
  sys::CalendarTime c{2024, 2, 29, 23, 59, 58, 125, 0};
  uint64_t ft = sys::UtcToFileTime(c);
  sys::CalendarTime back = sys::FileTimeToUtc(ft);
  EXPECT_EQ(2024, back.year);
  EXPECT_EQ(2, back.month);
  EXPECT_EQ(29, back.day);
  EXPECT_EQ(23, back.hour);
  EXPECT_EQ(58, back.second);
  EXPECT_EQ(125, back.millisecond);
  EXPECT_EQ(4, back.weekday);  // a Thursday
  // Local time is checked only as a round trip, so the test holds in any time zone.
  EXPECT_EQ(ft, sys::LocalToFileTime(sys::FileTimeToLocal(ft)));
}

TEST(ClockTest, TicksNeverGoBack) {
  uint64_t a = sys::TickCountMs();
  uint64_t b = sys::TickCountMs();
  // Two consecutive reads must not go backwards.
  EXPECT_LE(a, b);
}

TEST(SysPathsTest, JoinPathUsesExactlyOneSlash) {
  // A trailing slash on the first part and a leading slash on the second are merged into one, and
  // an empty first part yields the second alone.
  EXPECT_EQ("a/b", sys::JoinPath("a", "b"));
  EXPECT_EQ("a/b", sys::JoinPath("a/", "b"));
  EXPECT_EQ("a/b", sys::JoinPath("a/", "/b"));
  EXPECT_EQ("b", sys::JoinPath("", "b"));
}

}  // namespace
