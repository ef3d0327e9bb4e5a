// The web secret file: made once with owner-only access, reused after that,
// made again when it was open to others or is not ours, never replaced when
// it only cannot be read, and one token for callers that race to make it.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "gateway/shell/RandomPassword.h"
#include "gateway/shell/WebSecret.h"
#include "platform/sys/SysPaths.h"
#include "support/TempDir.h"

namespace shell {
namespace {

// This returns the permission bits, including setuid, setgid and sticky (07777), so 0600 is
// compared exactly. It returns -1 when stat fails.
int Mode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The inner braces close the stream, so the text is written out before chmod sets the exact mode,
// whatever mode the file was created with.
void Write(const std::string& path, const std::string& text, int mode) {
  { std::ofstream(path) << text; }
  ::chmod(path.c_str(), mode);
}

TEST(WebSecret, MadeOnceForTheOwnerOnlyThenReused) {
  testing_support::TempDir dir;
  // LoadOrCreateWebSecret is expected to make the missing config/pellgate directories.
  const std::string path = dir / "config/pellgate/web-secret";  // directories made on the way

  // Before anything is made, reading reports the path together with the system's "No such file or
  // directory" text.
  EXPECT_EQ("web secret " + path + ": No such file or directory", ReadWebSecret(path).error);
  WebSecret made = LoadOrCreateWebSecret(path);
  ASSERT_EQ("", made.error);
  // A made token is 43 characters long, every one of them from kPasswordAlphabet, and the file is
  // readable and writable by its owner only.
  EXPECT_EQ(43u, made.token.size());
  EXPECT_EQ(std::string::npos, made.token.find_first_not_of(kPasswordAlphabet));
  EXPECT_EQ(0600, Mode(path));

  EXPECT_EQ(made.token, LoadOrCreateWebSecret(path).token);
  EXPECT_EQ(made.token, ReadWebSecret(path).token);
  // Exactly one file in the folder shows that any temporary used while writing was removed.
  EXPECT_EQ(1u, testing_support::TempDir::FilesEndingIn(dir / "config/pellgate", "").size()) << "no temporary left";
}

TEST(WebSecret, ATokenOthersMayKnowIsRefusedAndMadeAgain) {
  // A token of the right form is used, so the cases that differ only in mode test the permission
  // check alone.
  const std::string wellFormed = RandomPassword(43);
  struct Case {
    const char* name;
    std::string text;
    int mode;
    const char* readError;
  } cases[] = {
      {"readable by the group", wellFormed + "\n", 0640, "is open to other users"},
      {"readable by everyone", wellFormed, 0644, "is open to other users"},
      {"writable by others", wellFormed, 0602, "is open to other users"},
      {"empty", "", 0600, "is not a token made by pellgate"},
      {"chosen by hand", "secret\n", 0600, "is not a token made by pellgate"},
      {"one letter short", wellFormed.substr(1), 0600, "is not a token made by pellgate"},
      {"letters outside the alphabet", std::string(43, 'A'), 0600, "is not a token made by pellgate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::string path = dir / "web-secret";
    Write(path, c.text, c.mode);
    EXPECT_EQ("web secret " + path + ": " + c.readError, ReadWebSecret(path).error);
    WebSecret renewed = LoadOrCreateWebSecret(path);
    ASSERT_EQ("", renewed.error);
    // Each refused file is replaced by a new token and set back to 0600.
    EXPECT_NE(wellFormed, renewed.token);
    EXPECT_EQ(0600, Mode(path));
  }
}

TEST(WebSecret, AFileThatCannotBeReadIsNamedAndLeftAlone) {
  testing_support::TempDir dir;
  const std::string path = dir / "web-secret";
  // A directory sits at the path, so something exists there that cannot be read as a file. It is
  // reported and must not be replaced.
  ASSERT_TRUE(sys::EnsureDirectory(path));  // something there, but no file to read
  EXPECT_EQ("web secret " + path + ": cannot be read", LoadOrCreateWebSecret(path).error);
  EXPECT_EQ("web secret " + path + ": cannot be read", ReadWebSecret(path).error);
}

// Eight callers start at once on a missing file. All must succeed, end with one single token, and
// find that token on disk.
TEST(WebSecret, CallersRacingToMakeItGetOneToken) {
  testing_support::TempDir dir;
  const std::string path = dir / "pellgate/web-secret";
  std::vector<std::future<WebSecret>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return LoadOrCreateWebSecret(path); }));
  }
  std::set<std::string> tokens;
  for (auto& caller : callers) {
    WebSecret secret = caller.get();
    EXPECT_EQ("", secret.error);
    tokens.insert(secret.token);
  }
  EXPECT_EQ(1u, tokens.size());
  EXPECT_EQ(*tokens.begin(), ReadWebSecret(path).token);
}

// The cases are equal texts, a different last letter, a prefix, a longer text, an empty text and a
// different first letter. Only equal texts match.
TEST(WebSecret, SameSecretComparesWholeTexts) {
  struct Case {
    const char* given;
    const char* stored;
    bool same;
  } cases[] = {
      {"abc", "abc", true}, {"abd", "abc", false}, {"ab", "abc", false},
      {"abcd", "abc", false}, {"", "abc", false}, {"xbc", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given) + " vs " + c.stored);
    EXPECT_EQ(c.same, SameSecret(c.given, c.stored));
  }
}

}  // namespace
}  // namespace shell
