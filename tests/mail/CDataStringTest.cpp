// The mail text buffer: growth, Finish/reopen and the AddFormat cut.
#include <gtest/gtest.h>

#include <string>

#include "mail/CDataString.h"

namespace {

TEST(CDataStringTest, AppendsAcrossManyGrowths) {
  // A 16-byte start and 16-byte steps force many reallocations over about 10 KB of lines. The text
  // must stay NUL-terminated at Length().
  CDataString text(16, 16);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string line = "line " + std::to_string(i) + "\r\n";
    text.Append(line);
    expected += line;
  }
  EXPECT_EQ(expected, text.Str());
  EXPECT_EQ('\0', text.Data()[text.Length()]);
}

TEST(CDataStringTest, FinishShrinksAndAppendReopens) {
  CDataString text(10240, 10240);
  text.Append("abc");
  text.Finish();
  EXPECT_TRUE(text.IsFinished());
  // Finish shrinks the capacity to the length plus the terminator: 3 + 1 = 4.
  EXPECT_EQ(4u, text.Capacity());
  // Appending after Finish reopens the buffer and keeps the earlier text.
  text.Append("def");
  EXPECT_FALSE(text.IsFinished());
  EXPECT_EQ("abcdef", text.Str());
}

TEST(CDataStringTest, AddFormatCutsAt2047Characters) {
  CDataString text(10240, 10240);
  // The 3000 formatted characters are cut to 2047.
  text.AddFormat("%s", std::string(3000, 'y').c_str());
  EXPECT_EQ(2047u, text.Length());
}

TEST(CDataStringTest, EmptyAppendChangesNothing) {
  CDataString text(8, 8);
  // An empty append leaves the length at 0, and Data() still gives a valid empty C string.
  text.Append("");
  EXPECT_EQ(0u, text.Length());
  EXPECT_STREQ("", text.Data());
}

}  // namespace
