// --check-config: each unusable value is named, a sound record passes.
#include <gtest/gtest.h>

#include <functional>

#include "gateway/shell/SettingsCheck.h"

namespace {

// The sound baseline: default GatewaySettings with one fax user entry and the default extensions
// must produce no problems at all.
TEST(SettingsCheck, DefaultsWithTheDefaultUserPass) {
  GatewaySettings s;
  s.faxUsers.Set({"fax@localhost: :fax:localuser:faxgatepw:0"});
  s.extensions.Set(DefaultExtensions());
  EXPECT_EQ(std::vector<std::string>{}, CheckSettings(s));
}

TEST(SettingsCheck, NamesEachBadValue) {
  struct Case {
    const char* name;
    std::function<void(GatewaySettings&)> spoil;
    const char* problemStartsWith;
  } cases[] = {
      {"listener port too big", [](GatewaySettings& s) { s.proxySmtp = 70000; }, "ProxySMTP 70000"},
      {"negative port", [](GatewaySettings& s) { s.portPop3 = -1; }, "PortPOP3 -1"},
      {"both listeners on one port", [](GatewaySettings& s) { s.proxyPop3 = 20025; }, "ProxySMTP and ProxyPOP3"},
      {"zero interval", [](GatewaySettings& s) { s.faxSpoolTime = 0; }, "FaxSpoolTime 0"},
      {"negative import seconds", [](GatewaySettings& s) { s.importSeconds = -3; }, "Seconds -3"},
      {"user field with colon", [](GatewaySettings& s) { s.faxUsers.Set({"a@x: :fax:al:pw:0", "b@x: :fax:bo:p:w:0"}); },
       "Recipients entry 2"},
      {"alias twice", [](GatewaySettings& s) { s.faxUsers.Set({"a@x: :fax:al:pw:0", "b@x: :fax:al:pw2:0"}); },
       "Recipients entry 2 (b@x): alias al"},
      {"network that is none", [](GatewaySettings& s) { s.allowedNetworks.Set("127.0.0.0/8, 10.0.0/8"); },
       "AllowedNetworks entry 10.0.0/8"},
      {"prefix too long", [](GatewaySettings& s) { s.allowedNetworks.Set("10.0.0.0/33"); },
       "AllowedNetworks entry 10.0.0.0/33"},
      {"require auth not a switch", [](GatewaySettings& s) { s.requireAuth = 2; }, "RequireAuth 2"},
      {"extension without colon", [](GatewaySettings& s) { s.extensions.Set({".pdf:", ".doc"}); }, "Extensions entry 2"},
      {"unknown POP3 security", [](GatewaySettings& s) { s.pop3Security.Set("ssl"); }, "POP3Security ssl"},
      {"unknown SMTP security", [](GatewaySettings& s) { s.smtpSecurity.Set("yes"); }, "SMTPSecurity yes"},
      {"missing CA file", [](GatewaySettings& s) { s.mailCaFile.Set("/nonexistent/ca.pem"); },
       "MailCAFile /nonexistent/ca.pem"},
  };
  // Each case spoils one value of the baseline and expects exactly one problem, whose text starts
  // with the setting's name and the bad value. find returning 0 means a prefix match. For example,
  // ProxyPOP3 set to 20025 yields a problem naming ProxySMTP and ProxyPOP3 together, and a
  // repeated alias names the second entry and its e-mail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySettings s;
    s.faxUsers.Set({"fax@localhost: :fax:localuser:faxgatepw:0"});
    s.extensions.Set(DefaultExtensions());
    c.spoil(s);
    std::vector<std::string> problems = CheckSettings(s);
    ASSERT_EQ(1u, problems.size());
    EXPECT_EQ(0u, problems[0].find(c.problemStartsWith)) << problems[0];
  }
}

}  // namespace
