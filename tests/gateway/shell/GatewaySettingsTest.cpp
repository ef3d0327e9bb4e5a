// The settings record: defaults, the user lookups, and safe replacement of
// texts and lists while other threads read them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gateway/shell/GatewayIdentity.h"
#include "gateway/shell/GatewaySettings.h"

namespace {

TEST(GatewaySettingsDefaults, MatchTheDocumentedValues) {
  GatewaySettings s;
  EXPECT_EQ(20110, s.proxyPop3);
  EXPECT_EQ(20025, s.proxySmtp);
  EXPECT_EQ(25, s.portSmtp);
  EXPECT_EQ(110, s.portPop3);
  EXPECT_EQ(10, s.faxSpoolTime);
  EXPECT_EQ("+49", s.countryCode.Get());
  EXPECT_EQ("40", s.cityCode.Get());
  EXPECT_EQ("Fax", s.smtpSenderName.Get());
  EXPECT_EQ(gateway::kGatewayMailbox, s.smtpSender.Get());
  EXPECT_TRUE(s.faxUsers.Get().empty());
  EXPECT_TRUE(s.printerName.Get().empty());
}

// Alias lookup is exact and case-sensitive, and the first matching record wins; the line without
// colons is skipped.
TEST(GatewaySettingsLookup, PasswordOfFirstExactAlias) {
  GatewaySettings s;
  s.faxUsers.Set({"a@x: :fax:anna:first:0", "b@x: :fax:Bert:upper:0", "c@x: :fax:anna:second:0",
                  "d@x: :fax:bert:lower:0", "garbage-without-colons"});
  struct Case {
    const char* alias;
    bool found;
    const char* password;
  } cases[] = {
      {"anna", true, "first"}, {"bert", true, "lower"}, {"Bert", true, "upper"},
      {"ANNA", false, ""},     {"", false, ""},         {"nobody", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    // On a miss LookupPassword must leave the output string as it was.
    std::string password = "untouched";
    EXPECT_EQ(c.found, s.LookupPassword(c.alias, password));
    EXPECT_EQ(c.found ? c.password : "untouched", password);
  }
}

// The reader accepts only the two full values; any other string, such as part of one mixed with
// the other, counts as torn.
TEST(GatewaySettingsSharing, ReadersNeverSeeATornText) {
  GatewaySettings s;
  const std::string shortText(3, 'a');
  const std::string longText(4000, 'b');
  s.smtpServer.Set(shortText);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      std::string seen = s.smtpServer.Get();
      if (seen != shortText && seen != longText) ++torn;
    }
  });
  // The writer switches between 3 and 4000 characters, so a mixed read would be visible in either
  // length or content.
  for (int i = 0; i < 20000; ++i) s.smtpServer.Set(i % 2 ? longText : shortText);
  stop = true;
  reader.join();
  EXPECT_EQ(0, torn);
}

}  // namespace
