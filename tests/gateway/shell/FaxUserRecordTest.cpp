// The colon-separated text form of a fax user and its parsing rules.
#include <gtest/gtest.h>

#include "gateway/shell/FaxUserRecord.h"

namespace {

// ToText joins the six fields with colons and writes each empty text field as one blank, so no two
// colons are ever adjacent. The number field prints 0 for a default record.
TEST(FaxUserRecordText, EmptyFieldsAreWrittenAsOneBlank) {
  FaxUserRecord user{"anna@example.org", "", "fax", "anna", "secret", 1};
  EXPECT_EQ("anna@example.org: :fax:anna:secret:1", user.ToText());
  EXPECT_EQ(" : : : : :0", FaxUserRecord{}.ToText());
}

// FromText splits at colons and treats a run of colons as one separator. It trims blanks and reads
// the sixth piece as a leading integer; missing pieces stay empty, and a flag without leading
// digits reads as 0.
TEST(FaxUserRecordText, ParsesPiecesByTheColonRules) {
  struct Case {
    const char* name;
    const char* text;
    FaxUserRecord expected;
  } cases[] = {
      {"all fields", "a@b.de:4711:fax:al:pw:1", {"a@b.de", "4711", "fax", "al", "pw", 1}},
      {"blank stands for empty", "a@b.de: :fax:al:pw:0", {"a@b.de", "", "fax", "al", "pw", 0}},
      {"blanks trimmed at both ends", "  a@b.de  : 4711 :fax: al :pw : 1 ", {"a@b.de", "4711", "fax", "al", "pw", 1}},
      // A run of colons is one separator, so an empty field written without
      // its blank shifts the later fields left.
      {"colon run counts as one", "a@b.de::fax:al:pw:1", {"a@b.de", "fax", "al", "pw", "1", 0}},
      {"leading colons skipped", "::a@b.de:4711", {"a@b.de", "4711", "", "", "", 0}},
      {"sender added by authorisation", "Bob@Example.org:", {"Bob@Example.org", "", "", "", "", 0}},
      {"empty text", "", {}},
      {"flag not a number", "a:b:c:d:e:x", {"a", "b", "c", "d", "e", 0}},
      {"flag with trailing junk", "a:b:c:d:e:12z", {"a", "b", "c", "d", "e", 12}},
      {"negative flag", "a:b:c:d:e:-3", {"a", "b", "c", "d", "e", -3}},
      {"extra pieces ignored", "a:b:c:d:e:1:extra", {"a", "b", "c", "d", "e", 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, FaxUserRecord::FromText(c.text));
  }
}

// A record whose Problem is empty must survive ToText followed by FromText unchanged, including an
// all-empty record and non-ASCII bytes.
TEST(FaxUserRecordText, ValidRecordsRoundTrip) {
  const FaxUserRecord records[] = {
      {"fax@localhost", "", "fax", "localuser", "secretpw", 0},
      {"", "", "", "", "", 0},
      {"m\xfcller@example.de", "040123", "Deckblatt 1", "m\xfcller", "p w", 1},
  };
  for (const FaxUserRecord& record : records) {
    SCOPED_TRACE(record.ToText());
    ASSERT_EQ("", record.Problem());
    EXPECT_EQ(record, FaxUserRecord::FromText(record.ToText()));
  }
}

// Problem begins with the name of the field that cannot round-trip. A colon or an edge blank
// changes the record parsed back from the text. NUL and line breaks do not change it, yet are
// still reported.
TEST(FaxUserRecordText, ProblemNamesAFieldThatCannotRoundTrip) {
  struct Case {
    FaxUserRecord record;
    const char* fieldNamed;
    bool changesInTextForm;  // NUL and line breaks survive the text but not the stored list or a login
  } cases[] = {
      {{"a:b@c", "", "", "", "", 0}, "e-mail", true},
      {{"", "", "", "", "pa:ss", 0}, "password", true},
      {{"", " 4711", "", "", "", 0}, "MSN", true},
      {{"", "", "front ", "", "", 0}, "front page", true},
      {{"", "", "", "al\nias", "", 0}, "alias", false},
      {{"", "", "", "", std::string("a\0b", 3), 0}, "password", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.ToText());
    std::string problem = c.record.Problem();
    // find returning 0 means the field name is at the very start of the message.
    EXPECT_EQ(0u, problem.find(c.fieldNamed)) << problem;
    EXPECT_EQ(c.changesInTextForm, c.record != FaxUserRecord::FromText(c.record.ToText()));
  }
}

}  // namespace
