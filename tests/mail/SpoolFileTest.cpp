// The spool file's exact layout and reading it back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "mail/SpoolFile.h"

namespace {

// Every test here runs with TZ set to UTC, so the readable schedule time written into the spool
// file does not depend on the machine's zone.
class SpoolFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Whether TZ existed is kept apart from its value, so TearDown can unset a variable that was
    // absent instead of setting it to empty.
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ; without it, the new setting need not affect local-time
    // conversions.
    tzset();
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(SpoolFileTest, LayoutOfHeaderBlockAndText) {
  SpoolEntry entry;
  entry.sender = "fax@gateway.test";
  entry.recipients = {"a@one.test", "b@two.test:relay.test:2525"};
  entry.msgId = "smtp_1A2B";
  entry.smarthost = "mail.test";
  entry.scheduleTime = 1700000010;  // 14.11.2023 22:13:30 UTC
  entry.tries = 4;
  entry.offline = 0;
  entry.important = 1;
  // The length 30 keeps the embedded NUL and the byte after it. The text also mixes CRLF and bare
  // LF, and it must pass through verbatim after the header block.
  entry.text = std::string("Subject: x\r\n\r\nbody\nwith \0 byte", 30);
  const std::string expected =
      "From: fax@gateway.test\r\n"
      "To: a@one.test\r\n"
      "To: b@two.test:relay.test:2525\r\n"
      "MsgID: smtp_1A2B\r\n"
      "SmartHost: mail.test\r\n"
      "Schedule: 1700000010 \t (14.11.2023 22:13:30)\r\n"
      "Tries: 4\r\n"
      "Offline: 0\r\n"
      "Important: 1\r\n"
      "\r\n" + entry.text;
  // The header order is fixed: sender, one To per recipient, msgId, smarthost, the schedule with
  // its UTC rendering, tries, offline, important, then an empty CRLF line and the text unchanged.
  EXPECT_EQ(expected, FormatSpoolFile(entry));

  SpoolEntry back;
  std::string error;
  ASSERT_TRUE(ParseSpoolFile(expected, back, error)) << error;
  EXPECT_EQ(entry.sender, back.sender);
  EXPECT_EQ(entry.recipients, back.recipients);
  EXPECT_EQ(entry.msgId, back.msgId);
  EXPECT_EQ(entry.smarthost, back.smarthost);
  EXPECT_EQ(entry.scheduleTime, back.scheduleTime);
  EXPECT_EQ(entry.tries, back.tries);
  EXPECT_EQ(entry.important, back.important);
  EXPECT_EQ(entry.text, back.text);
}

TEST_F(SpoolFileTest, BrokenHeaderBlocksAreRefused) {
  struct Case { const char* name; std::string content; } cases[] = {
      {"no empty line", "From: a\r\nTo: b\r\n"},
      {"LF-only header", "From: a\nTo: b\n\nbody"},
      {"line without colon", "From: a\r\nbogus\r\n\r\nbody"},
      {"unreadable tries", "From: a\r\nTries: many\r\n\r\nbody"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolEntry entry;
    std::string error;
    // Each malformed input must both fail and give a non-empty reason.
    EXPECT_FALSE(ParseSpoolFile(c.content, entry, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
