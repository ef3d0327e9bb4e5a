/*
 * Round-trips job tickets through FormatJobTicket and ParseJobTicket, checks what the parser
 * refuses, and checks the file stem derived from a job id.
 */
#include "platform/print/JobTicket.h"

#include <gtest/gtest.h>

namespace print {
namespace {

// Names with line breaks, a literal backslash-n, a leading '=', UTF-8 letters or no characters at
// all must come back byte for byte. This holds for every text field, arrivalValue included.
TEST(JobTicket, RoundTripKeepsAwkwardNames) {
  const char* names[] = {"report.doc", "Microsoft Word - report.doc", "two\nlines\r\n", "back\\slash\\n",
                         "=starts with equals", "Gr\xc3\xbc\xc3\x9f" "e.txt", ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    JobTicket t;
    t.jobId = 42;
    t.documentName = name;
    t.originalFileName = name;
    t.user = "alice";
    t.submitted = "2026-12-12T13:05:00Z";
    t.format = "application/pdf";
    t.size = 1234;
    t.arrivalValue = name;
    auto back = ParseJobTicket(FormatJobTicket(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->jobId, 42u);
    EXPECT_EQ(back->documentName, name);
    EXPECT_EQ(back->originalFileName, name);
    EXPECT_EQ(back->user, "alice");
    EXPECT_EQ(back->submitted, t.submitted);
    EXPECT_EQ(back->format, t.format);
    EXPECT_EQ(back->size, 1234u);
    EXPECT_EQ(back->arrivalValue, name);
  }
}

// A ticket parses only when it opens with the expected header line and carries a job-id that is a
// plain unsigned number. A header with a different number is refused as well.
TEST(JobTicket, RejectsTicketsWithoutMagicOrId) {
  const char* bad[] = {
      "",
      "job-id=1\n",
      "pellgate-print-ticket 2\njob-id=1\n",
      "pellgate-print-ticket 1\ndocument-name=x\n",
      "pellgate-print-ticket 1\njob-id=x1\n",
      "pellgate-print-ticket 1\njob-id=-1\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseJobTicket(text));
  }
}

// Padding to ten digits makes string order match numeric order, so "0000000009" sorts before
// "0000000010".
TEST(JobTicket, FileStemSortsInIdOrder) {
  EXPECT_EQ(JobFileStem(42), "0000000042");
  EXPECT_LT(JobFileStem(9), JobFileStem(10));
}

}  // namespace
}  // namespace print
