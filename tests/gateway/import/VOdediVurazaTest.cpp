// Notification mails: template expansion, the composed mail as a reader sees
// it, which mailbox directory a mail is delivered into, and an external
// delivery that fails going to the outgoing spool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "gateway/import/VOdediVuraza.h"
#include "gateway/shell/GatewaySettings.h"
#include "mail/CMailMessage.h"
#include "mail/ChildProcess.h"
#include "mail/SmtpPeer.h"
#include "mail/MailSpoolerSettings.h"
#include "mail/SmtpRetryQueue.h"
#include "platform/sys/AtomicFile.h"

namespace fs = std::filesystem;

namespace {

// The map is copied into the closure, so the lookup outlives the argument. A name not in the map
// yields an empty string.
JournalFieldLookup Record(std::map<std::string, std::string> fields) {
  return [fields](std::string_view name) {
    auto hit = fields.find(std::string(name));
    return hit == fields.end() ? std::string() : hit->second;
  };
}

TEST(VOdediVurazaTest, ExpandTemplate) {
  auto record = Record({{"RUFNUMMER", "0401234"}, {"PAGES", "3"}});
  // A placeholder runs from one # to the next. An unknown name or a null lookup expands to
  // nothing, and an unclosed # takes the rest of the text as the name.
  struct Case { const char* name; std::string text; JournalFieldLookup record; std::string out; } cases[] = {
      {"field", "Fax from #RUFNUMMER#, #PAGES# pages", record, "Fax from 0401234, 3 pages"},
      {"unknown field", "a#NOSUCH#b", record, "ab"},
      {"no record", "Fax from #RUFNUMMER#", nullptr, "Fax from "},
      {"unclosed placeholder runs to the end", "x #RUFNUMMER", record, "x 0401234"},
      {"empty placeholder", "a##b", record, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.out, VOdediVuraza::ExpandTemplate(c.text, c.record));
  }
}

class NotificationMail : public ::testing::Test {
 protected:
  // Each test gets its own temporary spool and exactly one local user whose last field is 0, so
  // mail to that user is written into its mailbox directory.
  void SetUp() override {
    char tmpl[] = "/tmp/notifyXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    home_ = tmpl;
    Settings().spoolDirectory.Set(home_ + "/spool");
    Settings().faxUsers.Set({"anna@example.com: : :anna:pw:0"});
    Settings().smtpSender.Set("fax@localhost");
    Settings().smtpSenderName.Set("Fax");
  }
  void TearDown() override {
    // TearDown resets the security settings, the spooler singleton and the retry queue that later
    // tests change, so no test inherits another's SMTP state.
    Settings().smtpSecurity.Set("");
    Settings().mailCaFile.Set("");
    MailSpoolerSettings::Instance().Reset();
    SmtpRetryQueue::Instance().Clear();
    fs::remove_all(home_);
  }
  std::string home_;
  std::vector<std::string> activity_;
  // The notice callback is null, so only activity lines are recorded.
  VOdediVuraza mailer_{Settings(), {[this](const std::string& line) { activity_.push_back(line); }, nullptr}};
};

TEST_F(NotificationMail, SubjectFromFirstLineAndAttachmentByName) {
  std::string attachment = home_ + "/fax_1.pdf";
  // The explicit length keeps the embedded NUL, which the checks below use to prove the bytes pass
  // through unchanged.
  ASSERT_FALSE(sys::WriteFileAtomically(attachment, std::string("%PDF-1.4\0binary", 15)));
  std::string text = mailer_.ComposeNotification("Fax from #RUFNUMMER#\r\nPages: #PAGES#\r\n",
                                                 Record({{"RUFNUMMER", "0401234"}, {"PAGES", "2"}}),
                                                 {attachment, home_ + "/missing.pdf"}, "anna@example.com");
  CMailMessage mail;
  mail.Parse(text);
  EXPECT_EQ("Fax from 0401234", mail.subject);
  EXPECT_EQ("fax@localhost", mail.fromAddress);
  ASSERT_FALSE(mail.recipients.empty());
  // The recipient is checked at the end of the list, since parsing may yield more than one
  // recipient entry.
  EXPECT_EQ("anna@example.com", mail.recipients.back().address);
  EXPECT_NE(std::string::npos, text.find("Pages: 2")) << text;
  EXPECT_NE(std::string::npos, text.find("fax_1.pdf")) << "the readable attachment is named";
  EXPECT_EQ(std::string::npos, text.find("missing.pdf")) << "an unreadable one is left out";
  // The text first, then the document with its bytes intact: no empty part
  // in front, no raw binary in the mail.
  ASSERT_TRUE(mail.root);
  ASSERT_EQ(2u, mail.root->children.size()) << text;
  EXPECT_EQ("text", mail.root->children[0]->type);
  EXPECT_NE(std::string::npos, mail.root->children[0]->body.View().find("Pages: 2"));
  EXPECT_EQ("fax_1.pdf", mail.root->children[1]->name);
  EXPECT_EQ(std::string("%PDF-1.4\0binary", 15), mail.root->children[1]->body.View());
  // No NUL in the composed text shows the binary part was transfer-encoded and not copied raw.
  EXPECT_EQ(std::string::npos, text.find('\0')) << "the attachment is sent encoded";
}

TEST_F(NotificationMail, TemplateWithoutLineBreakHasEmptySubject) {
  CMailMessage mail;
  // With no CR LF, the whole template is body and the subject stays empty.
  mail.Parse(mailer_.ComposeNotification("just a body", nullptr, {}, "bert@example.com"));
  EXPECT_EQ("", mail.subject);
}

TEST_F(NotificationMail, DeliveredIntoTheUsersMailboxOrTheOutgoingDirectory) {
  // A known user's mail goes into its own subdirectory, and an unknown recipient's mail goes into
  // the outgoing directory itself.
  struct Case { std::string recipient; std::string directory; } cases[] = {
      {"anna@example.com", "/spool/Outgoing/anna"},
      {"nobody@example.com", "/spool/Outgoing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipient);
    mailer_.SendMail("Subject\r\nBody\r\n", nullptr, {}, c.recipient);
    fs::path delivered = mailer_.LastDeliveredFile();
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(home_ + c.directory, delivered.parent_path().string());
    EXPECT_EQ(".eml", delivered.extension().string());
    EXPECT_EQ("Sending mail intern", activity_.back());
  }
  // Delivery first reserves a .tmp name and then renames it, so no .tmp file may remain anywhere
  // in the spool.
  for (const auto& entry : fs::recursive_directory_iterator(home_ + "/spool"))
    EXPECT_NE(".tmp", entry.path().extension().string()) << "the reserved name is gone: " << entry.path();
}

TEST_F(NotificationMail, ExternalUserGetsItThroughTheAccountWithAuth) {
  // SmtpPeer is a local test SMTP server that requires authentication with these credentials and
  // logs each message it accepts.
  testing_support::SmtpPeer peer(home_ + "/peer.log", {"--auth", "fax:secret"});
  ASSERT_TRUE(peer.Ready());
  // The trailing 1 marks the user as external, so the mail goes through the configured SMTP
  // account.
  Settings().faxUsers.Set({"ext@example.com: : :ext:pw:1"});
  Settings().smtpServer.Set("127.0.0.1");
  Settings().portSmtp = peer.Port();
  Settings().smtpEmail.Set("gateway@example.com");
  Settings().smtpUsername.Set("fax");
  Settings().smtpPassword.Set("secret");

  mailer_.SendMail("Fax received\r\nOne page\r\n", nullptr, {}, "ext@example.com");

  EXPECT_EQ(std::vector<std::string>{"Sending mail extern"}, activity_);
  const auto messages = peer.Messages();
  ASSERT_EQ(1u, messages.size());
  // The server reports CRAM-MD5 as the mechanism used with the configured user name.
  EXPECT_EQ("CRAM-MD5:fax", messages[0]["auth_user"]);
  // The envelope sender is the account's address, not the smtpSender used for local mail.
  EXPECT_EQ("gateway@example.com", messages[0]["mail_from"]);
  CMailMessage mail;
  mail.Parse(testing_support::SmtpPeer::Data(messages[0]));
  EXPECT_EQ("Fax received", mail.subject);
  // A successful send leaves nothing queued for retry.
  EXPECT_EQ(0u, SmtpRetryQueue::Instance().Size());
}

TEST_F(NotificationMail, FailedExternalDeliveryIsSpooledForItsRetries) {
  // Nobody listens on the account's port: the connection is refused at once.
  Settings().faxUsers.Set({"ext@example.com: : :ext:pw:1"});
  Settings().smtpServer.Set("127.0.0.1");
  // A free loopback port has no listener, so the connection fails immediately instead of waiting
  // for a timeout.
  Settings().portSmtp = testing_support::FreeLoopbackPort(SOCK_STREAM);
  Settings().smtpEmail.Set("gateway@example.com");
  const std::string spool = home_ + "/mailspool";
  // Setting a spool directory makes the failed send be written to disk as well as queued in
  // memory.
  ASSERT_TRUE(MailSpoolerSettings::Instance().Apply("SpoolDirectory", spool));

  mailer_.SendMail("Fax received\r\nOne page\r\n", nullptr, {}, "ext@example.com");
  // The spooler is reset before the queue is read and cleared, so no background retry touches the
  // spool during the checks.
  MailSpoolerSettings::Instance().Reset();
  const std::size_t queued = SmtpRetryQueue::Instance().Size();
  SmtpRetryQueue::Instance().Clear();

  EXPECT_EQ((std::vector<std::string>{"Sending mail extern", "Error sending mail"}), activity_);
  EXPECT_EQ(1u, queued) << "the retry is queued for this run";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(spool)) files.push_back(entry.path());
  ASSERT_EQ(1u, files.size()) << "and spooled for a restart";
  std::string content;
  ASSERT_FALSE(sys::ReadWholeFile(files[0].string(), content));
  // The spool file starts with its own envelope headers, then the try count, then the mail.
  EXPECT_NE(std::string::npos, content.find("From: gateway@example.com\r\nTo: ext@example.com\r\n")) << content;
  EXPECT_NE(std::string::npos, content.find("\r\nTries: 1\r\n")) << content;
  EXPECT_NE(std::string::npos, content.find("Subject: Fax received")) << content;
}

// The account's server wants STARTTLS before AUTH (587); its certificate is
// checked against MailCAFile and the host name. A refusal is told and the
// notification waits in the spool.
TEST_F(NotificationMail, ExternalUserOverStartTlsWithTheCertificateChecked) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl missing";
  // The script makes a test authority and a certificate for mail.test and 127.0.0.1. The second
  // call makes an unrelated authority.
  const std::string script = std::string(PELL_SOURCE_DIR) + "/tests/support/make_test_ca.sh";
  ASSERT_EQ(0, std::system((script + " " + home_ + "/ca mail:mail.test,127.0.0.1").c_str()));
  ASSERT_EQ(0, std::system((script + " " + home_ + "/other").c_str()));
  testing_support::SmtpPeer peer(home_ + "/peer.log", {"--auth", "fax:secret", "--tls-cert", home_ + "/ca/mail.crt",
                                                       "--tls-key", home_ + "/ca/mail.key"});
  ASSERT_TRUE(peer.Ready());
  Settings().faxUsers.Set({"ext@example.com: : :ext:pw:1"});
  Settings().smtpServer.Set("127.0.0.1");
  Settings().portSmtp = peer.Port();
  Settings().smtpSecurity.Set("starttls");
  Settings().smtpEmail.Set("gateway@example.com");
  Settings().smtpUsername.Set("fax");
  Settings().smtpPassword.Set("secret");
  const std::string spool = home_ + "/mailspool";
  ASSERT_TRUE(MailSpoolerSettings::Instance().Apply("SpoolDirectory", spool));

  // The matching authority lets the mail through. The unrelated one makes the TLS check refuse the
  // connection, so the mail is spooled.
  struct Case { const char* name; std::string caFile; std::vector<std::string> activity; std::size_t spooled; } cases[] = {
      {"our authority", home_ + "/ca/ca.crt", {"Sending mail extern"}, 0},
      {"an unknown authority", home_ + "/other/ca.crt",
       {"Sending mail extern", "TLS with 127.0.0.1:" + std::to_string(peer.Port()) + " refused: certificate: ",
        "Error sending mail"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    activity_.clear();
    Settings().mailCaFile.Set(c.caFile);
    const std::size_t before = peer.Messages().size();
    mailer_.SendMail("Fax received\r\nOne page\r\n", nullptr, {}, "ext@example.com");
    ASSERT_EQ(c.activity.size(), activity_.size());
    // Each line is matched only by prefix, because the refusal line ends with detail from the
    // certificate check.
    for (std::size_t i = 0; i < c.activity.size(); ++i) EXPECT_EQ(0u, activity_[i].rfind(c.activity[i], 0)) << activity_[i];
    EXPECT_EQ(c.spooled, SmtpRetryQueue::Instance().Size());
    SmtpRetryQueue::Instance().Clear();
    const auto messages = peer.Messages();
    // A refused connection adds no message on the server, and a delivered one adds exactly one.
    ASSERT_EQ(before + (c.spooled ? 0 : 1), messages.size());
    if (!c.spooled) {
      // The message arrived over TLS and was authenticated only after STARTTLS.
      EXPECT_TRUE(messages.back()["tls"].get<bool>());
      EXPECT_EQ("CRAM-MD5:fax", messages.back()["auth_user"]);
    }
  }
}

}  // namespace
