// The gateway's outgoing spool: mail left by an earlier run is found on the
// first pass and sent through the external account (its port and
// credentials, which the spool file does not keep) once its time has come.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gateway/dispatch/OutgoingMailEngine.h"
#include "gateway/shell/GatewaySettings.h"
#include "mail/CSendSMTP.h"
#include "mail/MailSpoolerSettings.h"
#include "mail/SmtpPeer.h"
#include "mail/SmtpRetryQueue.h"
#include "mail/StopFlag.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class OutgoingMailEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home_.Path().empty());
    spool_ = home_ / "spool";
    ASSERT_TRUE(MailSpoolerSettings::Instance().Apply("SpoolDirectory", spool_));
    SmtpRetryQueue::Instance().Clear();
    mail::ClearStop();
    Settings().smtpUsername.Set("fax");
    Settings().smtpPassword.Set("secret");
  }
  void TearDown() override {
    Settings().smtpSecurity.Set("");
    Settings().mailCaFile.Set("");
    SmtpRetryQueue::Instance().Clear();
    MailSpoolerSettings::Instance().Reset();
    mail::ClearStop();
  }

  // What an earlier run left behind: a mail whose first attempt failed.
  void SpoolFromEarlierRun(std::time_t due) {
    CSendSMTP mail;
    mail.smarthost = "127.0.0.1";
    mail.sender = "gateway@example.com";
    mail.recipients = {"anna@example.com"};
    mail.text = "Subject: Fax received\r\n\r\nOne page\r\n";
    mail.scheduleTime = due;
    mail.tries = 1;
    ASSERT_TRUE(mail.WriteSpoolFile());
    SmtpRetryQueue::Instance().Clear();  // that process has ended; only the file remains
  }

  std::size_t SpoolFiles() const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(spool_)) count += entry.is_regular_file();
    return count;
  }

  testing_support::TempDir home_;
  std::string spool_;
};

TEST_F(OutgoingMailEngineTest, SpoolOfAnEarlierRunIsSentWhenDueWithTheAccountsCredentials) {
  testing_support::SmtpPeer peer(home_ / "peer.log", {"--auth", "fax:secret", "--no-cram"});
  ASSERT_TRUE(peer.Ready());
  Settings().portSmtp = peer.Port();
  const std::time_t due = 1'800'000'000;
  SpoolFromEarlierRun(due);

  std::time_t now = due - 5;
  dispatch::OutgoingMailEngine engine(Settings(), [&] { return now; });
  engine.Tick();
  EXPECT_EQ(1u, SmtpRetryQueue::Instance().Size()) << "loaded on the first pass";
  EXPECT_TRUE(peer.Messages().empty()) << "not before its time";

  now = due;
  engine.Tick();
  const auto messages = peer.Messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("LOGIN:fax", messages[0]["auth_user"]);
  EXPECT_EQ("anna@example.com", messages[0]["rcpt_tos"][0]);
  EXPECT_EQ(0u, SpoolFiles()) << "a delivered mail leaves the spool";
  EXPECT_EQ(0u, SmtpRetryQueue::Instance().Size());
}

TEST_F(OutgoingMailEngineTest, CredentialsOnlyForMailThroughARelay) {
  Settings().portSmtp = 2525;
  ASSERT_TRUE(MailSpoolerSettings::Instance().Apply("ServerName", "fax.example.com"));
  dispatch::OutgoingMailEngine engine(Settings());
  struct Case { const char* name; std::string relay; bool auth; uint16_t port; } cases[] = {
      {"through the account's server", "mail.example.com", true, 2525},
      {"to the mail exchangers", "", false, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSendSMTP mail;
    mail.smarthost = c.relay;
    engine.PrepareSpooledMail(mail);
    EXPECT_EQ(c.auth, mail.useAuth);
    EXPECT_EQ(c.auth ? "fax" : "", mail.authUser);
    EXPECT_EQ(c.port, mail.port);
    EXPECT_EQ("fax.example.com", mail.heloName);
  }
}

// The account's server is protected as SMTPSecurity says, else as its port
// is known for; the mail exchangers are not the account and get no TLS demand.
TEST_F(OutgoingMailEngineTest, SecurityOfTheAccountsServer) {
  dispatch::OutgoingMailEngine engine(Settings());
  Settings().mailCaFile.Set("/etc/pell/ca.pem");
  struct Case { const char* setting; int port; std::string relay; MailSecurity want; } cases[] = {
      {"", 587, "mail.example.com", MailSecurity::kStartTls},
      {"", 465, "mail.example.com", MailSecurity::kTls},
      {"", 25, "mail.example.com", MailSecurity::kNone},
      {"tls", 2525, "mail.example.com", MailSecurity::kTls},
      {"none", 587, "mail.example.com", MailSecurity::kNone},
      {"starttls", 587, "", MailSecurity::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.port) + " " + c.relay);
    Settings().smtpSecurity.Set(c.setting);
    Settings().portSmtp = c.port;
    CSendSMTP mail;
    mail.smarthost = c.relay;
    engine.PrepareSpooledMail(mail);
    EXPECT_EQ(c.want, mail.security);
    EXPECT_EQ(c.relay.empty() ? "" : "/etc/pell/ca.pem", mail.caFile);
  }
}

// A server that will not start TLS gets nothing in clear; the user reads why
// in the activity list and the mail waits for its next try.
TEST_F(OutgoingMailEngineTest, RefusedTlsIsAnActivityLineAndTheMailStaysSpooled) {
  testing_support::SmtpPeer peer(home_ / "peer.log", {"--mode", "script"});
  ASSERT_TRUE(peer.Ready());
  Settings().portSmtp = peer.Port();
  Settings().smtpSecurity.Set("starttls");
  ASSERT_TRUE(MailSpoolerSettings::Instance().Apply("ServerName", "fax.example.com"));
  const std::time_t due = 1'800'000'000;
  SpoolFromEarlierRun(due);
  std::time_t now = due;
  std::vector<std::string> activity;
  dispatch::OutgoingMailEngine engine(Settings(), [&] { return now; });
  engine.SetMessages({[&](const std::string& text) { activity.push_back(text); }, {}});
  engine.Tick();
  EXPECT_EQ(std::vector<std::string>{"TLS with 127.0.0.1:" + std::to_string(peer.Port()) +
                                     " refused: the server does not offer STARTTLS"},
            activity);
  EXPECT_EQ(std::vector<std::string>{"EHLO fax.example.com\r\n"}, peer.CommandLines());
  EXPECT_EQ(1u, SpoolFiles());
  EXPECT_EQ(1u, SmtpRetryQueue::Instance().Size());
}

}  // namespace
