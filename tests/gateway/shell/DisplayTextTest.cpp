// Texts on their way to the browser: UTF-8 stays, everything else is read as
// Windows-1252.
#include <gtest/gtest.h>

#include <string>

#include "gateway/shell/DisplayText.h"

namespace shell {
namespace {

// Valid UTF-8 passes through unchanged. Otherwise every byte is read as Windows-1252, so one stray
// byte also converts the valid sequences in the same text. Overlong forms, surrogates and cut-off
// sequences count as not UTF-8, and a byte with no Windows-1252 character keeps its own code
// point.
TEST(DisplayTextTest, LeavesUtf8AloneAndConvertsWindows1252) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "Import in 5 Seconds", "Import in 5 Seconds"},
      {"empty", "", ""},
      {"utf-8 umlaut", "Aktivit\xc3\xa4ten", "Aktivit\xc3\xa4ten"},
      {"utf-8 four bytes", "\xf0\x9f\x93\xa0 fax", "\xf0\x9f\x93\xa0 fax"},
      {"latin-1 umlaut", "M\xfcller", "M\xc3\xbcller"},
      {"cp1252 euro and quotes", "\x80 \x84x\x93", "\xe2\x82\xac \xe2\x80\x9ex\xe2\x80\x9c"},
      {"unassigned cp1252 byte", "a\x81z", "a\xc2\x81z"},
      {"utf-8 lead byte cut off at the end", "abc\xc3", "abc\xc3\x83"},
      {"overlong slash", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
      {"surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},
      {"mixed: one bad byte converts the whole text", "\xc3\xa4 \xe4", "\xc3\x83\xc2\xa4 \xc3\xa4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.out, DisplayText(c.in));
  }
}

}  // namespace
}  // namespace shell
