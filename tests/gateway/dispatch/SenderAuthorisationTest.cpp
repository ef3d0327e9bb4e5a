// Who may fax: case-insensitive match on the stored e-mail field, automatic
// adding of unknown senders when enabled.
#include <gtest/gtest.h>

#include "gateway/dispatch/SenderAuthorisation.h"
#include "gateway/shell/GatewaySettings.h"

namespace {

// The part of each entry before its first colon is compared with the sender without regard to
// case, with blanks kept; an entry without a colon is compared whole.
TEST(SenderAuthorisationTest, MatchRules) {
  struct Case { const char* name; std::vector<std::string> users; const char* sender; bool allowed; } cases[] = {
      {"same address", {"anna@example.com:123:fax:anna:pw:0"}, "anna@example.com", true},
      {"stored in capitals", {"Anna@Example.COM: : :anna:pw:0"}, "anna@example.com", true},
      {"sent in capitals", {"anna@example.com:"}, "ANNA@example.com", true},
      {"trailing blank stored", {"anna@example.com :1: :a:p:0"}, "anna@example.com", false},
      {"entry without colon", {"anna@example.com"}, "anna@example.com", true},
      {"other user", {"bert@example.com:"}, "anna@example.com", false},
      {"second entry", {"bert@example.com:", "anna@example.com:"}, "anna@example.com", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySettings settings;
    settings.faxUsers.Set(c.users);
    int saves = 0;
    // While AllRecipients is off, the list must stay unchanged and the save callback must never
    // run.
    EXPECT_EQ(c.allowed, IsSenderAllowed(c.sender, settings, [&] { ++saves; }));
    EXPECT_EQ(c.users, settings.faxUsers.Get()) << "nothing added while AllRecipients is off";
    EXPECT_EQ(0, saves);
  }
}

// With AllRecipients on, an unknown sender is appended as typed, with a trailing colon, and saved
// once; the same sender in other capitals then matches and adds nothing.
TEST(SenderAuthorisationTest, UnknownSenderIsAddedOnceAndSaved) {
  GatewaySettings settings;
  settings.faxUsers.Set({"anna@example.com:"});
  settings.allRecipients = 1;
  int saves = 0;
  EXPECT_TRUE(IsSenderAllowed("New@Example.com", settings, [&] { ++saves; }));
  EXPECT_EQ((std::vector<std::string>{"anna@example.com:", "New@Example.com:"}), settings.faxUsers.Get());
  EXPECT_EQ(1, saves);
  EXPECT_TRUE(IsSenderAllowed("new@example.com", settings, [&] { ++saves; }));
  EXPECT_EQ(2u, settings.faxUsers.Get().size());
  EXPECT_EQ(1, saves);
}

}  // namespace
