// Texts from the browser are stored as Windows-1252, and what DisplayText
// shows the browser again is what was typed.
#include <gtest/gtest.h>

#include "gateway/shell/AnsiText.h"
#include "gateway/shell/DisplayText.h"

namespace shell {
namespace {

TEST(AnsiText, Utf8BecomesWindows1252OrIsRefusedWhole) {
  struct Case {
    const char* name;
    std::string utf8;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"ASCII", "Fax from #RUFNUMMER#\r\n", "Fax from #RUFNUMMER#\r\n"},
      {"Latin-1 letters", "\xc3\x9c" "ber M\xc3\xbcller", "\xdc" "ber M\xfcller"},
      {"euro sign and quotes", "\xe2\x82\xac \xe2\x80\x9e" "a\xe2\x80\x9c", "\x80 \x84" "a\x93"},
      {"empty", "", ""},
      {"not in the code page", "\xe2\x86\x92", std::nullopt},         // an arrow would be lost
      {"emoji", "\xf0\x9f\x93\xa0", std::nullopt},
      {"cut sequence", "ab\xc3", std::nullopt},
      {"Latin-1 byte, not UTF-8", "M\xfcller", std::nullopt},
      {"overlong slash", "\xc0\xaf", std::nullopt},
      {"surrogate", "\xed\xa0\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> stored = Windows1252FromUtf8(c.utf8);
    EXPECT_EQ(c.stored, stored);
    if (stored) {
      EXPECT_EQ(c.utf8, DisplayText(*stored));
    }
  }
}

}  // namespace
}  // namespace shell
