// Reply assembly: whole and trickled one byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/SmtpReply.h"

namespace {

// Each reply has one expectation. codes and lineCounts run in parallel by index, and lastText is
// checked only against the final reply.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<int> codes;  // replies expected in order
  std::vector<std::size_t> lineCounts;
  std::string lastText;
};

// Drains every complete reply the reader holds and appends each one's result to `results` at the
// same index. It stops at the first TakeReply that returns false.
std::vector<SmtpReply> TakeAll(SmtpReplyReader& reader, std::vector<SmtpReplyReader::Result>& results) {
  std::vector<SmtpReply> replies;
  SmtpReply reply;
  SmtpReplyReader::Result result;
  while (reader.TakeReply(reply, result)) {
    replies.push_back(reply);
    results.push_back(result);
  }
  return replies;
}

TEST(SmtpReplyReaderTest, RepliesAreCompleteAtTheirLastLine) {
  const Case cases[] = {
      {"single line", "250 OK\r\n", {250}, {1}, "250 OK"},
      {"multi-line EHLO", "250-peer\r\n250-AUTH LOGIN CRAM-MD5\r\n250 8BITMIME\r\n", {250}, {3},
       "250-peer\r\n250-AUTH LOGIN CRAM-MD5\r\n250 8BITMIME"},
      {"bare LF line ends", "220-a\n220 b\n", {220}, {2}, "220-a\r\n220 b"},
      {"code without text", "354\r\n", {354}, {1}, "354"},
      {"two replies in one read", "250 a\r\n451 try later\r\n", {250, 451}, {1, 1}, "451 try later"},
      {"unfinished reply waits", "250-a\r\n250-b\r\n", {}, {}, ""},
  };
  for (const auto& c : cases) {
    // Each case runs twice, once fed whole and once a byte at a time, so a reply split at any Feed
    // boundary must assemble the same way.
    for (bool trickle : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (trickle ? " (byte by byte)" : " (whole)"));
      SmtpReplyReader reader;
      std::vector<SmtpReply> replies;
      std::vector<SmtpReplyReader::Result> results;
      if (trickle) {
        for (char ch : c.bytes) {
          reader.Feed(&ch, 1);
          // Replies are collected after every byte, so each one is taken as soon as its last line
          // completes.
          for (auto& r : TakeAll(reader, results)) replies.push_back(r);
        }
      } else {
        reader.Feed(c.bytes.data(), c.bytes.size());
        replies = TakeAll(reader, results);
      }
      // The ASSERT ends this pass before any indexing if the count differs. The unfinished case
      // expects zero replies and skips the Text check.
      ASSERT_EQ(c.codes.size(), replies.size());
      for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(SmtpReplyReader::Result::kOk, results[i]);
        EXPECT_EQ(c.codes[i], replies[i].code);
        EXPECT_EQ(c.lineCounts[i], replies[i].lines.size());
      }
      if (!replies.empty()) {
        EXPECT_EQ(c.lastText, replies.back().Text());
      }
    }
  }
}

// A line that does not start with a code still completes a reply, flagged kMalformed. Its text is
// kept as received, without the line end.
TEST(SmtpReplyReaderTest, LineWithoutCodeIsMalformed) {
  SmtpReplyReader reader;
  const std::string bytes = "hello there\r\n";
  reader.Feed(bytes.data(), bytes.size());
  SmtpReply reply;
  SmtpReplyReader::Result result;
  ASSERT_TRUE(reader.TakeReply(reply, result));
  EXPECT_EQ(SmtpReplyReader::Result::kMalformed, result);
  EXPECT_EQ("hello there", reply.Text());
}

}  // namespace
