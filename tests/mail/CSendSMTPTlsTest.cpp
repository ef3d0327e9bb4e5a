// The SMTP client's TLS against real peers on loopback: aiosmtpd with
// STARTTLS or implicit TLS and AUTH allowed only inside TLS, certificates
// from a private authority made for the test. Every refusal (unknown
// authority, wrong host name, no or refused STARTTLS) is told once, keeps the
// mail spooled for the next try, and nothing follows in clear.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/CSendSMTP.h"
#include "mail/SmtpPeer.h"
#include "mail/SmtpRetryQueue.h"
#include "mail/SpoolFile.h"
#include "mail/StopFlag.h"
#include "platform/sys/AtomicFile.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::SmtpPeer;

// Each test gets a fresh temporary directory holding two certificate authorities, an empty spool
// and a list of the TLS failure texts the client reported.
class CSendSMTPTlsTest : public ::testing::Test {
 protected:
  // The retry queue and the stop flag are process-wide, so they are cleared before each test and
  // again after it. That way one test's spooled mail or stop request cannot reach the next test.
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0)
      GTEST_SKIP() << "python3 or openssl missing";
    // Ignoring SIGPIPE means a write to a peer that has already closed its end returns an error
    // instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    SmtpRetryQueue::Instance().Clear();
    mail::ClearStop();
    const std::string script = std::string(PELL_SOURCE_DIR) + "/tests/support/make_test_ca.sh";
    // The arguments name two leaf certificates, "mail" and "wrong", each with its host list. Ca()
    // later reads ca.crt and the leaf .crt and .key files from this directory.
    ASSERT_EQ(0, std::system((script + " " + dir_.Path() + "/ca mail:mail.test,127.0.0.1 wrong:elsewhere.test").c_str()));
    // The second authority gets no leaves. Only its ca.crt is used, as a trust anchor that signed
    // none of the peer certificates.
    ASSERT_EQ(0, std::system((script + " " + dir_.Path() + "/other").c_str()));
  }
  void TearDown() override {
    SmtpRetryQueue::Instance().Clear();
    mail::ClearStop();
  }

  std::string Ca(const std::string& file) const { return dir_.Path() + "/ca/" + file; }

  // The client is aimed at the peer's address and port with AUTH switched on. Every TLS refusal
  // the client reports is appended to told_, so the checks can count how often it was reported.
  CSendSMTP Mail(const SmtpPeer& peer, MailSecurity security, const std::string& caFile) {
    CSendSMTP mail;
    mail.spoolDirectory = dir_.Path() + "/spool";
    mail.sender = "fax@gateway.test";
    mail.recipients = {"anna@example.test"};
    mail.text = "Subject: Fax received\r\n\r\nOne page\r\n";
    mail.heloName = "gateway.test";
    // The socket timeout lets a peer that stops answering fail the case instead of hanging the
    // test.
    mail.socketTimeoutMs = 5000;
    mail.smarthost = peer.Address();
    mail.port = static_cast<uint16_t>(peer.Port());
    mail.useAuth = true;
    mail.authUser = "fax";
    mail.authPassword = "secret";
    mail.security = security;
    mail.caFile = caFile;
    mail.onTlsFailure = [this](const std::string& text) { told_.push_back(text); };
    return mail;
  }

  // Each spool file is read and parsed. A spool directory that was never created yields no
  // entries.
  std::vector<SpoolEntry> Spooled() const {
    std::vector<SpoolEntry> entries;
    const std::string spool = dir_.Path() + "/spool";
    if (!fs::exists(spool)) return entries;
    for (const auto& file : fs::directory_iterator(spool)) {
      std::string content, error;
      SpoolEntry entry;
      EXPECT_FALSE(sys::ReadWholeFile(file.path().string(), content));
      EXPECT_TRUE(ParseSpoolFile(content, entry, error)) << error;
      entries.push_back(entry);
    }
    return entries;
  }

  // A refused session: told once with the reason, the mail waits in the spool.
  void ExpectRefusedAndSpooled(const SmtpPeer& peer, const std::string& why) {
    ASSERT_EQ(1u, told_.size());
    // rfind with start position 0 only matches at the beginning, so the result is 0 exactly when
    // the reported text starts with this prefix.
    EXPECT_EQ(0u, told_[0].rfind("TLS with 127.0.0.1:" + std::to_string(peer.Port()) + " refused: ", 0)) << told_[0];
    EXPECT_NE(std::string::npos, told_[0].find(why)) << told_[0];
    EXPECT_TRUE(peer.Messages().empty());
    const auto spooled = Spooled();
    ASSERT_EQ(1u, spooled.size());
    // A tries count of 1 shows the refused attempt was counted and the mail is still waiting for
    // its next try.
    EXPECT_EQ(1, spooled[0].tries);
    EXPECT_EQ(std::vector<std::string>{"anna@example.test"}, spooled[0].recipients);
  }

  testing_support::TempDir dir_;
  std::vector<std::string> told_;
};

// aiosmtpd refuses AUTH and MAIL before STARTTLS, so a delivery shows that
// both went inside TLS.
TEST_F(CSendSMTPTlsTest, AiosmtpdWithCertificateChecks) {
  // A case with an empty why expects delivery; any other why is a text that must appear in the
  // single refusal.
  struct Case {
    const char* name;
    const char* leaf;  // the peer's certificate
    bool implicit;
    MailSecurity client;
    bool ourAuthority;
    std::string why;  // empty: delivered
  } cases[] = {
      {"STARTTLS with AUTH", "mail", false, MailSecurity::kStartTls, true, ""},
      {"implicit TLS with AUTH", "mail", true, MailSecurity::kTls, true, ""},
      {"STARTTLS, unknown authority", "mail", false, MailSecurity::kStartTls, false, "certificate"},
      {"implicit, unknown authority", "mail", true, MailSecurity::kTls, false, "certificate"},
      {"STARTTLS, wrong host name", "wrong", false, MailSecurity::kStartTls, true, "certificate"},
      {"implicit, wrong host name", "wrong", true, MailSecurity::kTls, true, "certificate"},
  };
  // The counter gives each peer its own log file, so cases in one loop do not read each other's
  // messages.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run inside one test, so the queue, the spool and the failure list must be reset by
    // hand for each case.
    SmtpRetryQueue::Instance().Clear();
    fs::remove_all(dir_.Path() + "/spool");
    told_.clear();
    std::vector<std::string> options = {"--auth", "fax:secret", "--no-cram", "--tls-cert", Ca(std::string(c.leaf) + ".crt"),
                                        "--tls-key", Ca(std::string(c.leaf) + ".key")};
    if (c.implicit) options.push_back("--implicit-tls");
    SmtpPeer peer(dir_.Path() + "/peer" + std::to_string(n++) + ".log", options);
    ASSERT_TRUE(peer.Ready());
    // The unknown-authority cases trust the second authority, which did not sign the peer's
    // certificate.
    CSendSMTP mail = Mail(peer, c.client, c.ourAuthority ? Ca("ca.crt") : dir_.Path() + "/other/ca.crt");
    // Send reports true in both outcomes: after delivery, and after a refusal once the mail is
    // spooled.
    EXPECT_TRUE(mail.Send());
    if (!c.why.empty()) {
      ExpectRefusedAndSpooled(peer, c.why);
      continue;
    }
    EXPECT_TRUE(told_.empty());
    const auto messages = peer.Messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_TRUE(messages[0]["tls"].get<bool>());
    // With the CRAM option passed to the peer, the expected mechanism here is LOGIN.
    EXPECT_EQ("LOGIN:fax", messages[0]["auth_user"]);
    EXPECT_EQ("Subject: Fax received\r\n\r\nOne page\r\n", SmtpPeer::Data(messages[0]));
    // After a delivery nothing may stay behind in the spool.
    EXPECT_TRUE(Spooled().empty());
  }
}

// Servers that cannot or will not start TLS: after EHLO (and STARTTLS)
// nothing more is sent, not even QUIT.
TEST_F(CSendSMTPTlsTest, StartTlsNotOfferedOrRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> lines;  // what the server got
    std::string why;
  } cases[] = {
      {"not offered", {}, {"EHLO gateway.test\r\n"}, "the server does not offer STARTTLS"},
      {"refused", {"--starttls-code", "454"}, {"EHLO gateway.test\r\n", "STARTTLS\r\n"},
       "the server refused STARTTLS: 454 go ahead"},
      {"clear text after the 220", {"--starttls-code", "220"}, {"EHLO gateway.test\r\n", "STARTTLS\r\n"},
       "the server sent data before the TLS handshake"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpRetryQueue::Instance().Clear();
    fs::remove_all(dir_.Path() + "/spool");
    told_.clear();
    // In script mode the peer follows the case's options. The command lines it received are
    // compared exactly at the end of the case.
    std::vector<std::string> options = {"--mode", "script"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    SmtpPeer peer(dir_.Path() + "/script" + std::to_string(n++) + ".log", options);
    ASSERT_TRUE(peer.Ready());
    CSendSMTP mail = Mail(peer, MailSecurity::kStartTls, Ca("ca.crt"));
    EXPECT_TRUE(mail.Send());
    ExpectRefusedAndSpooled(peer, c.why);
    // The exact list shows that AUTH, MAIL and QUIT never went out in clear text after the
    // refusal.
    EXPECT_EQ(c.lines, peer.CommandLines());
  }
}

}  // namespace
