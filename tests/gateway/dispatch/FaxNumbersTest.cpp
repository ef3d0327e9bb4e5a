// Fax numbers from addresses, headers and subjects; the comparison form; and
// the contact directory's five look-up forms.
#include <gtest/gtest.h>

#include "gateway/dispatch/ContactFaxDirectory.h"
#include "gateway/dispatch/FaxNumbers.h"

namespace {

TEST(FaxNumbersTest, NumberFromAddressWithHamburgCodes) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"+49 (40) 123-45", "12345"},
      {"+49 30 123 45", "3012345"},
      {"040 123 45", "04012345"},
      {"+1 212 555 12", "00121255512"},
      {"0049 40 123 45@fax.local", "00494012345"},
      {"Invoice 2009-03 to 040/123", "200903040123"},
      {"fax@fax.local", ""},
      {"123@456", "123"},
      {"a@b@0401234@fax.local", "0401234"},
      {"(40)555", "555"},
      {"+49 (30) 55", "(30)55"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, FaxNumberFromAddress(c.in, "+49", "40"));
  }
}

// With empty codes, "+" still becomes "00", and only "()" is removed.
TEST(FaxNumbersTest, EmptyCodesRemoveOnlyEmptyParentheses) {
  EXPECT_EQ("004940123", FaxNumberFromAddress("+4940123", "", ""));
  EXPECT_EQ("123", FaxNumberFromAddress("()123", "", ""));
}

// A leading "00" becomes "+". Parentheses and spaces are dropped. A national number keeps its
// leading "0", and text without digits gives "".
TEST(FaxNumbersTest, CanonicalForm) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"0049 40 123 45", "+494012345"},
      {"+49 (40) 123 45", "+494012345"},
      {"040 123 45", "04012345"},
      {"no digits", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, CanonicalFaxNumber(c.in));
  }
}

// Each received number is short and must match a stored number written in a different form: full
// international, with the area prefix, with "+49" followed by "0", with only the country code, or
// as given without spaces.
TEST(ContactFaxDirectoryTest, FindsTheReceivedNumberInEachForm) {
  ContactFaxDirectory directory;
  directory.Add("Third form", "+49 40 123 45", {1});
  directory.Add("Second form", "040 777", {2});
  directory.Add("Fourth form", "+49040888", {3});
  directory.Add("Fifth form", "+49999", {4});
  directory.Add("As given", "55 66", {5});
  struct Case { const char* received; const char* name; uint8_t id; } cases[] = {
      {"12345", "Third form", 1}, {"777", "Second form", 2}, {"888", "Fourth form", 3},
      {"999", "Fifth form", 4},   {"5566", "As given", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    std::string number = c.received, name;
    std::vector<uint8_t> id;
    ASSERT_TRUE(directory.Find(number, name, "SMTP", id, "+49", "40"));
    EXPECT_EQ(c.name, name);
    // On a hit, Find overwrites the number argument with the contact's name.
    EXPECT_EQ(c.name, number) << "the received number is replaced by the name";
    EXPECT_EQ(std::vector<uint8_t>{c.id}, id);
  }
}

// Adding "040-123" after "040 123" replaces the earlier contact, because both are taken as the
// same number. A contact whose text has no digits is not stored, so the size is 1. On a miss, Find
// returns false and leaves the number and name as they were.
TEST(ContactFaxDirectoryTest, MissChangesNothingAndLaterContactWins) {
  ContactFaxDirectory directory;
  directory.Add("Old", "040 123", {1});
  directory.Add("New", "040-123", {2});
  directory.Add("Nobody", "no number", {3});
  EXPECT_EQ(1u, directory.Size());
  std::string number = "4711", name = "unchanged";
  std::vector<uint8_t> id{9};
  EXPECT_FALSE(directory.Find(number, name, "SMTP", id, "+49", "40"));
  EXPECT_EQ("4711", number);
  EXPECT_EQ("unchanged", name);
  number = "123";
  ASSERT_TRUE(directory.Find(number, name, "SMTP", id, "+49", "40"));
  EXPECT_EQ("New", name);
  directory.Clear();
  EXPECT_EQ(0u, directory.Size());
}

}  // namespace
