// The "MailSpooler" group takes its values by name, case-insensitively.
#include <gtest/gtest.h>

#include "mail/MailSpoolerSettings.h"

namespace {

TEST(MailSpoolerSettingsTest, ValuesByNameIgnoringCase) {
  MailSpoolerSettings& settings = MailSpoolerSettings::Instance();
  // Instance() is shared by every test in the process, so Reset clears whatever earlier tests
  // applied before this one counts on its values.
  settings.Reset();
  // Names are matched case-insensitively, so "SMARTPORT" and "smartport" reach the same value; the
  // refused "five" must leave the earlier 587 in place, and an unknown name is refused.
  struct Case { const char* name; const char* value; bool accepted; } cases[] = {
      {"Smarthost", "mail.test", true},
      {"SMARTPORT", "587", true},
      {"smartport", "five", false},  // keeps 587
      {"ResolveBeforeSmarthost", "1", true},
      {"spooldirectory", "/var/spool/pell", true},
      {"ServerName", "gw.test", true},
      {"Unknown", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.accepted, settings.Apply(c.name, c.value));
  }
  const MailSpoolerValues v = settings.Values();
  EXPECT_EQ("mail.test", v.smarthost);
  EXPECT_EQ(587, v.smartport);
  EXPECT_EQ(1, v.resolveBeforeSmarthost);
  EXPECT_EQ("gw.test", v.serverName);
  EXPECT_EQ("/var/spool/pell", settings.SpoolDirectory());
  // Reset must also bring back the default spool directory, so the applied path is gone and only a
  // fragment of the default path is checked.
  settings.Reset();
  EXPECT_NE("/var/spool/pell", settings.SpoolDirectory());
  EXPECT_NE(std::string::npos, settings.SpoolDirectory().find("Harlund/Velkor/MailSpool"));
}

}  // namespace
