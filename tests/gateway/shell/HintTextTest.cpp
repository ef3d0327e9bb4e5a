// The hint panel's section lookup, and that every key a page asks for has
// a hint in both languages.
#include <gtest/gtest.h>

#include "gateway/shell/HintText.h"

namespace shell {
namespace {

TEST(HintText, SectionRunsFromItsHeaderToTheNextBracketLine) {
  const std::string resource =
      "[IDC_EDIT_CODE]\r\nCountry code\r\nwith +\r\n[IDC_EDIT_CITYCODE]\nCity\n\n[IDC_LAST]\nend";
  struct Case {
    const char* key;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {"IDC_EDIT_CODE", "Country code\r\nwith +\r\n"},
      {"IDC_EDIT_CITYCODE", "City\r\n\r\n"},  // LF lines read like CR LF ones; an empty line stays
      {"IDC_LAST", "end\r\n"},                 // the last section ends with the text
      {"IDC_EDIT", std::nullopt},              // the header must match whole
      {"idc_edit_code", std::nullopt},         // and exactly
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.hint, FindHintSection(resource, c.key));
  }
  EXPECT_EQ(std::nullopt, FindHintSection("Country code\r\n[IDC_EDIT_CODE] \r\nx", "IDC_EDIT_CODE"));
}

TEST(HintText, EveryControlWithAHintHasOneInBothLanguages) {
  const char* keys[] = {
      "IDC_EDIT_CODE", "IDC_EDIT_CITYCODE", "IDC_EDIT_INTERVALL", "IDC_LIST_EXTENSIONS", "IDC_COMBO_PRINTER",
      "IDC_CHECK_USE_QUICKVIEW", "IDC_EDIT_VERZEICHNIS", "IDC_EDIT_SECONDS", "IDC_EDIT_LAST_RECORD",
      "IDC_EDIT_EINGANG", "IDC_EDIT_AUSGANG", "IDC_COMBO_PROFIL", "IDC_STATIC_STATUS", "IDC_EDIT_POP3_SERVER",
      "IDC_EDIT_POP3_USER", "IDC_EDIT_POP3_PASSWORD", "IDC_EDIT_PORT", "IDC_EDIT_SMTPSERVER",
      "IDC_EDIT_SMTP_SENDEREMAIL", "IDC_EDIT_SMTP_USERNAME", "IDC_EDIT_SMTP_PASSWORD", "IDC_CHECK_SAME_AS_POP3",
      "IDC_CHECK_SENDER", "IDC_LIST1", "IDC_EDIT_EXT", "IDC_EDIT_PREFIX"};
  for (const char* language : {"de", "en"}) {
    for (const char* key : keys) {
      SCOPED_TRACE(std::string(language) + " " + key);
      std::optional<std::string> hint = HintFor(language, key);
      ASSERT_TRUE(hint.has_value());
      EXPECT_GT(hint->size(), 10u);
    }
  }
  EXPECT_NE(HintFor("de", "IDC_EDIT_CODE"), HintFor("en", "IDC_EDIT_CODE"));
}

}  // namespace
}  // namespace shell
