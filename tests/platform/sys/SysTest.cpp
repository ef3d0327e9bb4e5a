// Atomic writes, unique names and time conversions of the system layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "platform/sys/AtomicFile.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SysPaths.h"
#include "platform/sys/TempNames.h"

namespace fs = std::filesystem;

namespace {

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
  ASSERT_FALSE(sys::WriteFileAtomically(path, "old"));
  ASSERT_FALSE(sys::WriteFileAtomically(path, std::string(100000, 'n')));
  std::string back;
  ASSERT_FALSE(sys::ReadWholeFile(path, back));
  EXPECT_EQ(std::string(100000, 'n'), back);
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
}

TEST_F(TempDir, AtomicWriteIntoMissingDirectoryFailsCleanly) {
  EXPECT_TRUE(sys::WriteFileAtomically(dir_ + "/missing/file.txt", "x"));
  std::string out;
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
    EXPECT_EQ(0640u, status.st_mode & 0777);

    EXPECT_TRUE(w.write(dir_ + "/missing/file.txt", "x", 0600));
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
  }
  sys::SyncDirectory(dir_);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(TempDir, UniqueFilesAreDistinctAndFollowThePattern) {
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) {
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
  EXPECT_EQ(ft, sys::LocalToFileTime(sys::FileTimeToLocal(ft)));
}

TEST(ClockTest, TicksNeverGoBack) {
  uint64_t a = sys::TickCountMs();
  uint64_t b = sys::TickCountMs();
  EXPECT_LE(a, b);
}

TEST(SysPathsTest, JoinPathUsesExactlyOneSlash) {
  EXPECT_EQ("a/b", sys::JoinPath("a", "b"));
  EXPECT_EQ("a/b", sys::JoinPath("a/", "b"));
  EXPECT_EQ("a/b", sys::JoinPath("a/", "/b"));
  EXPECT_EQ("b", sys::JoinPath("", "b"));
}

}  // namespace
