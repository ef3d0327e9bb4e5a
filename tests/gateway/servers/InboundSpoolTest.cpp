// Storing a mail in the inbound spool: a 250 never stands for a mail a crash
// can lose. Without a durable reserved name the .eml exists only when its
// directory sync succeeded; with one, the sealed file is restored after a
// crash that lost its rename.
#include "gateway/servers/InboundSpool.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "gateway/servers/MailSeal.h"
#include "gateway/servers/SpoolReservations.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/GroupSync.h"
#include "support/TempDir.h"

namespace {

using testing_support::TempDir;

TEST(InboundSpoolTest, StoredOnlyWhenTheDirectorySyncSucceeds) {
  struct Case {
    const char* name;
    std::error_code syncResult;
  };
  const Case cases[] = {
      {"sync succeeds", {}},
      {"sync fails", std::make_error_code(std::errc::io_error)},
  };
  const std::string text = "Subject: x\r\n\r\nbody\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir spool;
    int syncs = 0;
    sys::GroupSync sync([&] {
      ++syncs;
      return c.syncResult;
    });
    SpoolResult stored = StoreInboundMail(spool.Path(), text, &sync);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(stored.error, c.syncResult);
    if (c.syncResult) {
      EXPECT_TRUE(stored.path.empty());
      EXPECT_TRUE(std::filesystem::is_empty(spool.Path())) << "nothing left for the dispatcher";
      continue;
    }
    ASSERT_EQ(TempDir::FilesEndingIn(spool.Path(), ".eml").size(), 1u);
    EXPECT_TRUE(TempDir::FilesEndingIn(spool.Path(), ".tmp").empty());
    std::string content;
    ASSERT_FALSE(sys::ReadWholeFile(stored.path, content));
    EXPECT_EQ(content, text);
  }
}

}  // namespace

namespace {

std::string ReadFile(const std::string& path) {
  std::string content;
  sys::ReadWholeFile(path, content);
  return content;
}

// A crash that loses the unsynced rename leaves the sealed reserved name:
// the sweep restores exactly the acknowledged mail, and nothing else.
TEST(InboundSpoolTest, ReservedNamesNeedNoDirectorySyncAndSurviveALostRename) {
  TempDir spool;
  int syncs = 0;
  sys::GroupSync sync([&] {
    ++syncs;
    return std::error_code();
  });
  sys::DirectorySyncGroups groups;
  SpoolReservations reservations(groups);
  const std::string text = "Subject: kept\r\n\r\nbody\r\n";
  SpoolResult stored = StoreInboundMail(spool.Path(), text, &sync, &reservations);
  ASSERT_FALSE(stored.error) << stored.error.message();
  if (!MailSeal::Holds(stored.path)) GTEST_SKIP() << "no extended attributes on " << spool.Path();
  EXPECT_EQ(syncs, 0) << "the reserved name was durable already";

  // The rename undone, as a crash may leave it.
  const std::string reserved = stored.path.substr(0, stored.path.size() - 4) + ".tmp";
  ASSERT_EQ(::rename(stored.path.c_str(), reserved.c_str()), 0);
  ASSERT_TRUE(RescueSealedMail(reserved));
  auto mails = TempDir::FilesEndingIn(spool.Path(), ".eml");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(ReadFile(spool / mails[0]), text);
}

TEST(InboundSpoolTest, OnlyAWholeSealedMailIsRestored) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
    bool restored;
  };
  const Case cases[] = {
      {"whole", [](const std::string&) {}, true},
      {"torn: the end never reached the disk", [](const std::string& path) { ::truncate(path.c_str(), 10); }, false},
      {"seal without the data", [](const std::string& path) { ::truncate(path.c_str(), 0); }, false},
      {"no seal: an unused reservation",
       [](const std::string& path) { ::removexattr(path.c_str(), "user.pellgate.seal"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir spool;
    sys::DirectorySyncGroups groups;
    SpoolReservations reservations(groups);
    SpoolResult stored = StoreInboundMail(spool.Path(), "Subject: x\r\n\r\nsome body text\r\n", nullptr, &reservations);
    ASSERT_FALSE(stored.error);
    if (!MailSeal::Holds(stored.path)) GTEST_SKIP() << "no extended attributes on " << spool.Path();
    const std::string reserved = stored.path.substr(0, stored.path.size() - 4) + ".tmp";
    ASSERT_EQ(::rename(stored.path.c_str(), reserved.c_str()), 0);
    c.damage(reserved);
    EXPECT_EQ(RescueSealedMail(reserved), c.restored);
    EXPECT_EQ(TempDir::FilesEndingIn(spool.Path(), ".eml").size(), c.restored ? 1u : 0u);
  }
}

// An acknowledged mail's .eml name taken meanwhile by a later mail: the
// restored one gets a name of its own, the other stays as it is.
TEST(InboundSpoolTest, RestoredMailNeverReplacesAnother) {
  TempDir spool;
  sys::DirectorySyncGroups groups;
  SpoolReservations reservations(groups);
  SpoolResult stored = StoreInboundMail(spool.Path(), "Subject: first\r\n\r\n", nullptr, &reservations);
  ASSERT_FALSE(stored.error);
  if (!MailSeal::Holds(stored.path)) GTEST_SKIP() << "no extended attributes on " << spool.Path();
  const std::string reserved = stored.path.substr(0, stored.path.size() - 4) + ".tmp";
  ASSERT_EQ(::rename(stored.path.c_str(), reserved.c_str()), 0);
  ASSERT_FALSE(sys::WriteFileAtomically(stored.path, "Subject: second\r\n\r\n"));
  ASSERT_TRUE(RescueSealedMail(reserved));
  std::vector<std::string> texts;
  for (const std::string& name : TempDir::FilesEndingIn(spool.Path(), ".eml")) texts.push_back(ReadFile(spool / name));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Subject: first\r\n\r\n", "Subject: second\r\n\r\n"}));
}

}  // namespace
