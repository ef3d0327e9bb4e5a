// Storing a mail in the inbound spool: the .eml exists only when its
// directory sync succeeded, so a 250 never stands for a mail a crash can lose.
#include "gateway/servers/InboundSpool.h"

#include <gtest/gtest.h>

#include <filesystem>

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
