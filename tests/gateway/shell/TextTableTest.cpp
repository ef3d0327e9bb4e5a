// Language choice and the German/English text tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gateway/shell/TextTable.h"

namespace shell {
namespace {

// Ranges are ranked by q; case and region are ignored ("DE-at"); q=0, q above 1 or non-numeric q
// drops a range; "*" alone gives "en"; spaces around parts are skipped; with nothing usable the
// answer is "en".
TEST(ChooseLanguageTest, PicksTheBestAvailableLanguage) {
  struct Case {
    const char* header;
    const char* expected;
  } cases[] = {
      {"", "en"},
      {"de", "de"},
      {"de-DE,de;q=0.9,en;q=0.8", "de"},
      {"DE-at", "de"},
      {"en-US,en;q=0.9,de;q=0.8", "en"},
      {"en;q=0.5, de;q=0.9", "de"},
      {"fr-FR,fr;q=0.9,de;q=0.7,en;q=0.6", "de"},
      {"fr", "en"},
      {"de;q=0", "en"},             // explicitly not wanted
      {"de;q=0.000, en", "en"},
      {"de;q=2, en;q=0.1", "en"},   // a malformed quality does not count
      {"de;q=abc", "en"},
      {"*", "en"},
      {"fr, *;q=0.1, de;q=0.2", "de"},
      {"  de  ;  q=0.4 ,en;q=0.3", "de"},
      {",,;q=1,", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(c.expected, ChooseLanguage(c.header));
  }
}

// Only the language part before "_", "." or "@" counts; only "de" gives German, and every other
// name, the empty one too, gives "en".
TEST(LanguageFromLocaleTest, TakesTheLanguageOfALocaleName) {
  struct Case {
    const char* locale;
    const char* expected;
  } cases[] = {
      {"de_DE.UTF-8", "de"}, {"de_CH", "de"}, {"de", "de"},        {"en_GB.UTF-8", "en"},
      {"C.UTF-8", "en"},     {"POSIX", "en"}, {"fr_FR@euro", "en"}, {"", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(c.expected, LanguageFromLocale(c.locale));
  }
}

// Every available table holds exactly English's keys, and none of its texts is empty.
TEST(TextTableTest, EveryLanguageHasEveryTextAndNoneIsEmpty) {
  const TextTable& english = TextTable::For("en");
  ASSERT_FALSE(english.All().empty());
  for (const std::string& language : AvailableLanguages()) {
    SCOPED_TRACE(language);
    const TextTable& table = TextTable::For(language);
    // For returns the table of the language asked for, so Language() must match it.
    EXPECT_EQ(language, table.Language());
    for (const auto& [key, value] : english.All()) {
      EXPECT_TRUE(table.All().count(key)) << "missing " << key;
    }
    for (const auto& [key, value] : table.All()) {
      EXPECT_TRUE(english.All().count(key)) << "only in " << language << ": " << key;
      EXPECT_FALSE(value.empty()) << key;
    }
  }
}

TEST(TextTableTest, UsesTheTextsOfTheMainWindow) {
  struct Case {
    const char* language;
    const char* key;
    const char* expected;
  } cases[] = {
      {"de", "button.deleteLog", "Aktivitäten Löschen"}, {"en", "button.deleteLog", "Delete log"},
      {"de", "button.importNow", "Jetzt importieren"},   {"en", "button.importNow", "Import now"},
      {"de", "menu.quit", "Beenden"},                     {"en", "menu.quit", "Quit"},
      {"de", "menu.reimport", "Neu importieren"},         {"en", "menu.reimport", "Reimport"},
      {"de", "menu.webpage", "Velkor Webseite"},          {"fr", "menu.quit", "Quit"},
  };
  // "fr" has no table, so For gives the English text.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.key);
    EXPECT_EQ(c.expected, TextTable::For(c.language).Get(c.key));
  }
}

TEST(TextTableTest, MissingTextsFallBackAndBadTablesAreRejected) {
  // A table parsed with a fallback looks a key up in itself, then in the fallback, then returns
  // the key itself.
  TextTable english = TextTable::Parse("en", R"({"a": "A", "b": "B"})", nullptr);
  TextTable german = TextTable::Parse("de", R"({"a": "Ä"})", &english);
  EXPECT_EQ("Ä", german.Get("a"));
  EXPECT_EQ("B", german.Get("b"));      // English when German lacks it
  EXPECT_EQ("zzz", german.Get("zzz"));  // the key when nobody has it

  // Empty text, a JSON array, a non-string value and unclosed JSON each throw std::runtime_error.
  for (const char* bad : {"", "[]", R"({"a": 1})", R"({"a": "A")"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(TextTable::Parse("xx", bad, nullptr), std::runtime_error);
  }
}

}  // namespace
}  // namespace shell
