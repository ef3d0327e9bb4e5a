// The SMTP client against real peers on loopback: aiosmtpd (with AUTH LOGIN
// and CRAM-MD5) and a scripted line server for the awkward reply sequences.
// Spool files land in a per-test directory; the retry queue is emptied
// around each test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mail/CMailMessage.h"
#include "mail/CSendSMTP.h"
#include "mail/MxResolver.h"
#include "mail/SmtpPeer.h"
#include "mail/SmtpRetryQueue.h"
#include "mail/SmtpSpoolRunner.h"
#include "mail/SpoolFile.h"
#include "mail/StopFlag.h"
#include "platform/sys/AtomicFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::SmtpPeer;

// The text uses LF-only lines, has a line starting with a dot and has no final line end, which
// checks both conversion and dot handling on the wire.
const char* kText =
    "From: fax@gateway.test\nTo: a@one.test\nSubject: Fax received\n\nFirst line\n.foo\nlast line";
const char* kTextOnWire =
    "From: fax@gateway.test\r\nTo: a@one.test\r\nSubject: Fax received\r\n\r\nFirst line\r\n.foo\r\nlast line\r\n";

// The decoded text part of a failure mail.
std::string ReasonOf(const SpoolEntry& entry) {
  CMailMessage m;
  m.Parse(entry.text);
  // A message without parts yields an empty reason, so a later find fails instead of dereferencing
  // a missing child.
  if (!m.root || m.root->children.empty()) return {};
  return std::string(m.root->children[0]->body.View());
}

class FixedResolver : public MxResolver {
 public:
  explicit FixedResolver(std::vector<std::string> hosts) : hosts_(std::move(hosts)) {}
  void Configure(const std::string&) override {}
  bool Init() override { return true; }
  // Every domain gets the same list, in the given order; asked records which domains were looked
  // up.
  std::vector<std::string> LookupMx(const std::string& domain) override {
    asked.push_back(domain);
    return hosts_;
  }
  std::vector<std::string> asked;

 private:
  std::vector<std::string> hosts_;
};

class CSendSMTPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 missing";
    char pattern[] = "/tmp/sendsmtp-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, giving each test its own directory for spool files and
    // peer logs.
    dir_ = mkdtemp(pattern);
    spool_ = dir_ + "/spool";
    // The retry queue is a single instance shared across tests, so it is emptied at both ends to
    // keep entries from leaking between tests.
    SmtpRetryQueue::Instance().Clear();
    mail::ClearStop();
    // Failure texts are checked in English.
    if (const char* all = std::getenv("LC_ALL")) savedLcAll_ = all;
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    SmtpRetryQueue::Instance().Clear();
    mail::ClearStop();
    // The saved LC_ALL is put back, or the variable is removed if it was unset before SetUp.
    savedLcAll_ ? setenv("LC_ALL", savedLcAll_->c_str(), 1) : unsetenv("LC_ALL");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::unique_ptr<SmtpPeer> StartPeer(const std::string& name, std::vector<std::string> options,
                                      const std::string& host = "127.0.0.1", int port = 0) {
    options.push_back("--name");
    options.push_back(name);
    // Each peer writes its own log file, named after the peer, in the test directory; Messages and
    // CommandLines below are read from the peer.
    auto peer = std::make_unique<SmtpPeer>(dir_ + "/" + name + ".log", options, host, port);
    EXPECT_TRUE(peer->Ready()) << "peer " << name << " did not start";
    return peer;
  }

  CSendSMTP Mail(std::vector<std::string> recipients) {
    CSendSMTP mail;
    mail.spoolDirectory = spool_;
    mail.sender = "fax@gateway.test";
    mail.recipients = std::move(recipients);
    mail.text = kText;
    mail.heloName = "gateway.test";
    mail.socketTimeoutMs = 5000;
    // The clock reads now_ through this, so a test can move time by assigning now_ and every
    // schedule time becomes exact.
    mail.clock = [this] { return now_; };
    return mail;
  }

  std::vector<SpoolEntry> SpoolEntries() const {
    std::vector<SpoolEntry> entries;
    if (!fs::exists(spool_)) return entries;
    for (const auto& file : fs::directory_iterator(spool_)) {
      std::string content, error;
      SpoolEntry entry;
      EXPECT_FALSE(sys::ReadWholeFile(file.path().string(), content));
      EXPECT_TRUE(ParseSpoolFile(content, entry, error)) << error;
      // Each file name must be the message id plus the spool suffix, which lets the runner match
      // files to queue entries.
      EXPECT_EQ(file.path().filename().string(), entry.msgId + kSpoolSuffix);
      entries.push_back(entry);
    }
    return entries;
  }

  std::string dir_;
  std::string spool_;
  std::optional<std::string> savedLcAll_;
  // The value is only a fixed start. Delays are checked as offsets from it, as in now_ + 10 below.
  std::time_t now_ = 1'700'000'000;
};

TEST_F(CSendSMTPTest, SmarthostWithLoginGetsOneSessionPerDomain) {
  auto peer = StartPeer("smarthost", {"--auth", "fax:secret", "--no-cram"});
  CSendSMTP mail = Mail({"a@one.test", "b@one.test", "c@two.test"});
  mail.smarthost = peer->Address();
  mail.port = static_cast<uint16_t>(peer->Port());
  mail.useAuth = true;
  mail.authUser = "fax";
  mail.authPassword = "secret";
  ASSERT_TRUE(mail.Send());
  const auto messages = peer->Messages();
  // Recipients are grouped by domain: a and b at one.test share one session, and c at two.test
  // gets a second.
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ((std::vector<std::string>{"a@one.test", "b@one.test"}), messages[0]["rcpt_tos"]);
  EXPECT_EQ((std::vector<std::string>{"c@two.test"}), messages[1]["rcpt_tos"]);
  for (const auto& m : messages) {
    EXPECT_EQ("fax@gateway.test", m["mail_from"]);
    EXPECT_EQ("LOGIN:fax", m["auth_user"]);
    // LF-only lines arrive as CR LF; the ".foo" line keeps its single dot.
    EXPECT_EQ(kTextOnWire, SmtpPeer::Data(m));
  }
  EXPECT_TRUE(SpoolEntries().empty());
  EXPECT_EQ(0u, SmtpRetryQueue::Instance().Size());
}

TEST_F(CSendSMTPTest, CramMd5IsPreferredWhenOffered) {
  auto peer = StartPeer("cram", {"--auth", "fax:secret"});
  CSendSMTP mail = Mail({"a@one.test"});
  mail.smarthost = peer->Address();
  mail.port = static_cast<uint16_t>(peer->Port());
  mail.useAuth = true;
  mail.authUser = "fax";
  mail.authPassword = "secret";
  ASSERT_TRUE(mail.Send());
  const auto messages = peer->Messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("CRAM-MD5:fax", messages[0]["auth_user"]);
}

TEST_F(CSendSMTPTest, RefusedLoginEndsInAFailureMailToTheSender) {
  auto peer = StartPeer("badauth", {"--auth", "fax:secret"});
  CSendSMTP mail = Mail({"a@one.test"});
  mail.smarthost = peer->Address();
  mail.port = static_cast<uint16_t>(peer->Port());
  mail.useAuth = true;
  mail.authUser = "fax";
  mail.authPassword = "wrong";
  ASSERT_TRUE(mail.Send());
  EXPECT_TRUE(peer->Messages().empty());
  const auto entries = SpoolEntries();
  ASSERT_EQ(1u, entries.size());
  // A failure mail has an empty sender, goes to the original sender, and carries the original text
  // as an attached message/rfc822 part.
  EXPECT_EQ("", entries[0].sender);
  EXPECT_EQ(std::vector<std::string>{"fax@gateway.test"}, entries[0].recipients);
  EXPECT_NE(std::string::npos, ReasonOf(entries[0]).find("The server replied: 530"));
  EXPECT_NE(std::string::npos, entries[0].text.find("Content-Type: message/rfc822\r\n\r\n" + std::string(kText)));
}

TEST_F(CSendSMTPTest, RouteSuffixPicksRelayAndPortAndIsCutFromRcpt) {
  auto relay = StartPeer("relay", {});
  CSendSMTP mail = Mail({"d@three.test:127.0.0.1:" + std::to_string(relay->Port())});
  ASSERT_TRUE(mail.Send());
  const auto messages = relay->Messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(std::vector<std::string>{"d@three.test"}, messages[0]["rcpt_tos"]);
}

TEST_F(CSendSMTPTest, MailExchangersAreTriedInResolverOrder) {
  auto second = StartPeer("mx-second", {});
  // Nothing listens on 127.0.0.2; the second exchanger takes the mail.
  FixedResolver resolver({"127.0.0.2", "127.0.0.1"});
  CSendSMTP mail = Mail({"a@one.test"});
  mail.resolver = &resolver;
  // mxPort is the port used for every exchanger the resolver returns.
  mail.mxPort = static_cast<uint16_t>(second->Port());
  ASSERT_TRUE(mail.Send());
  EXPECT_EQ(std::vector<std::string>{"one.test"}, resolver.asked);
  EXPECT_EQ(1u, second->Messages().size());
  EXPECT_TRUE(SpoolEntries().empty());
}

TEST_F(CSendSMTPTest, RejectedMailboxStopsTryingFurtherExchangers) {
  auto first = StartPeer("mx-reject", {"--reject-rcpt", "a@"});
  auto second = StartPeer("mx-would-take", {}, "127.0.0.2", first->Port());
  FixedResolver resolver({"127.0.0.1", "127.0.0.2"});
  CSendSMTP mail = Mail({"a@one.test"});
  mail.resolver = &resolver;
  mail.mxPort = static_cast<uint16_t>(first->Port());
  ASSERT_TRUE(mail.Send());
  // The 550 is final: the second exchanger, which would take it, is not asked.
  EXPECT_TRUE(first->Messages().empty());
  EXPECT_TRUE(second->Messages().empty());
  const auto entries = SpoolEntries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_NE(std::string::npos, ReasonOf(entries[0]).find("The server replied: 550 5.1.1"));
  EXPECT_NE(std::string::npos, ReasonOf(entries[0]).find("Recipients not reached:\r\n  a@one.test\r\n"));
}

TEST_F(CSendSMTPTest, DomainWithoutMailExchangerGetsAFailureMailAtOnce) {
  FixedResolver resolver({});
  CSendSMTP mail = Mail({"a@one.test"});
  mail.resolver = &resolver;
  ASSERT_TRUE(mail.Send());
  const auto entries = SpoolEntries();
  ASSERT_EQ(1u, entries.size());
  // Zero tries marks a failure mail that was made at once, without any delivery attempt.
  EXPECT_EQ(0, entries[0].tries);
  EXPECT_EQ(std::vector<std::string>{"fax@gateway.test"}, entries[0].recipients);
  EXPECT_NE(std::string::npos, ReasonOf(entries[0]).find("no mail server was found for the domain one.test."));
  EXPECT_NE(std::string::npos, ReasonOf(entries[0]).find("  a@one.test\r\n"));
}

TEST_F(CSendSMTPTest, ServerDownKeepsTheMailSpooledForTenSeconds) {
  CSendSMTP mail = Mail({"a@one.test", "b@two.test"});
  mail.smarthost = "127.0.0.1";
  mail.port = static_cast<uint16_t>(testing_support::FreeLoopbackPort(SOCK_STREAM));
  ASSERT_TRUE(mail.Send());
  // Each destination is rescheduled with its own recipients only.
  const auto entries = SpoolEntries();
  ASSERT_EQ(2u, entries.size());
  std::map<std::string, SpoolEntry> byRecipient;
  for (const auto& e : entries) {
    ASSERT_EQ(1u, e.recipients.size());
    byRecipient[e.recipients[0]] = e;
  }
  for (const char* r : {"a@one.test", "b@two.test"}) {
    SCOPED_TRACE(r);
    ASSERT_EQ(1u, byRecipient.count(r));
    EXPECT_EQ(1, byRecipient[r].tries);
    // The first retry is due 10 seconds after the failed attempt, measured on the test clock.
    EXPECT_EQ(now_ + 10, byRecipient[r].scheduleTime);
    EXPECT_EQ("fax@gateway.test", byRecipient[r].sender);
    EXPECT_EQ("127.0.0.1", byRecipient[r].smarthost);
    EXPECT_EQ(kText, byRecipient[r].text);
  }
  EXPECT_EQ(2u, SmtpRetryQueue::Instance().Size());
}

// Ten failed attempts follow the schedule; then the sender gets a failure mail.
TEST_F(CSendSMTPTest, RetryScheduleThenFailureMail) {
  const uint16_t deadPort = static_cast<uint16_t>(testing_support::FreeLoopbackPort(SOCK_STREAM));
  CSendSMTP mail = Mail({"a@one.test"});
  mail.smarthost = "127.0.0.1";
  mail.port = deadPort;
  ASSERT_TRUE(mail.Send());
  SmtpSpoolRunner runner(spool_, [&](CSendSMTP& m) {
    m.port = deadPort;
    m.socketTimeoutMs = 5000;
    m.clock = [this] { return now_; };
  });
  // Each delay is counted from the time the previous attempt ran. For example, attempt 5 is due
  // 600 seconds after attempt 4 ran.
  const int expectedDelays[] = {10, 10, 10, 10, 600, 600, 3600, 3600, 86400, 86400};
  std::time_t previous = now_;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto entries = SpoolEntries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(attempt, entries[0].tries);
    EXPECT_EQ(previous + expectedDelays[attempt - 1], entries[0].scheduleTime);
    // Not due a second early.
    now_ = entries[0].scheduleTime - 1;
    // One second before the due time, Tick must deliver nothing.
    EXPECT_EQ(0, runner.Tick(now_));
    now_ = entries[0].scheduleTime;
    previous = now_;
    // At the due time, Tick makes exactly one attempt. After the tenth failure, the entry is
    // replaced by a failure mail.
    EXPECT_EQ(1, runner.Tick(now_));
  }
  const auto entries = SpoolEntries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(std::vector<std::string>{"fax@gateway.test"}, entries[0].recipients);
  EXPECT_EQ("", entries[0].sender);
  EXPECT_EQ(0, entries[0].tries);
  EXPECT_NE(std::string::npos, entries[0].text.find("Subject: Undelivered mail returned to sender\r\n"));
  EXPECT_NE(std::string::npos, ReasonOf(entries[0]).find("Last error: Could not connect to the mail server 127.0.0.1 (system error: "));
}

TEST_F(CSendSMTPTest, RestartLoadsTheSpoolAndDeliversWhenDue) {
  auto peer = StartPeer("restart", {});
  {
    CSendSMTP mail = Mail({"a@one.test"});
    mail.smarthost = "127.0.0.1";
    mail.port = static_cast<uint16_t>(testing_support::FreeLoopbackPort(SOCK_STREAM));
    ASSERT_TRUE(mail.Send());
  }
  // Clearing the queue leaves only the spool files, as after a restart; the runner must rebuild
  // its queue from them.
  SmtpRetryQueue::Instance().Clear();  // the process ends; only the files remain
  SmtpSpoolRunner runner(spool_, [&](CSendSMTP& m) { m.port = static_cast<uint16_t>(peer->Port()); });
  EXPECT_EQ(1, runner.LoadSpoolDirectory());
  // A file already in the queue is not loaded twice, so the second scan returns 0.
  EXPECT_EQ(0, runner.LoadSpoolDirectory());  // already queued
  EXPECT_EQ(0, runner.Tick(now_));
  // The loaded entry keeps its schedule, so it is due only at now_ + 10.
  EXPECT_EQ(1, runner.Tick(now_ + 10));
  const auto messages = peer->Messages();
  ASSERT_EQ(1u, messages.size());
  // The spool header block is not part of the message.
  EXPECT_EQ(kTextOnWire, SmtpPeer::Data(messages[0]));
  EXPECT_TRUE(SpoolEntries().empty());
}

TEST_F(CSendSMTPTest, BrokenSpoolFilesAreLeftAlone) {
  fs::create_directories(spool_);
  // The first file has the spool suffix but no blank line ending its header; the second lacks the
  // suffix. Neither is queued, and the broken one is not deleted.
  std::ofstream(spool_ + "/broken.msg.mime") << "From: x\r\nTo: y\r\nno end of header";
  std::ofstream(spool_ + "/other.txt") << "not a spool file";
  SmtpSpoolRunner runner(spool_, nullptr);
  EXPECT_EQ(0, runner.LoadSpoolDirectory());
  EXPECT_TRUE(fs::exists(spool_ + "/broken.msg.mime"));
}

// Reply sequences from the scripted server: what is retried, what is final.
TEST_F(CSendSMTPTest, ReplyCodesDecideRetryOrFailureMail) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool dataSent;
    int retries;        // spool entries rescheduled
    int failureMails;   // spool entries to the sender
  } cases[] = {
      {"all good", {}, true, 0, 0},
      {"450 on RCPT is retried", {"--rcpt-code", "450"}, false, 1, 0},
      {"451 after DATA is not delivered", {"--data-code", "451"}, true, 1, 0},
      {"554 after DATA is final", {"--data-code", "554"}, true, 0, 1},
      {"500 on MAIL is final", {"--mail-code", "500"}, false, 0, 1},
      {"greeting in pieces", {"--split-replies"}, true, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpRetryQueue::Instance().Clear();
    // The spool and queue are reset per case, so the counts below belong to this case only.
    fs::remove_all(spool_);
    auto options = c.options;
    // Script mode is put first, so the case options follow it on the peer's command line.
    options.insert(options.begin(), {"--mode", "script"});
    auto peer = StartPeer("script" + std::to_string(n++), options);
    CSendSMTP mail = Mail({"a@one.test"});
    mail.smarthost = peer->Address();
    mail.port = static_cast<uint16_t>(peer->Port());
    ASSERT_TRUE(mail.Send());
    EXPECT_EQ(c.dataSent ? 1u : 0u, peer->Messages().size());
    int retries = 0, failures = 0;
    // An empty sender marks a failure mail; any other entry is a rescheduled original.
    for (const auto& e : SpoolEntries()) (e.sender.empty() ? failures : retries)++;
    EXPECT_EQ(c.retries, retries);
    EXPECT_EQ(c.failureMails, failures);
  }
}

// The same decisions against Postfix's smtp-sink, a server we did not write.
// It dumps every message whose data it received, whatever it then replies.
TEST_F(CSendSMTPTest, PostfixSmtpSinkRepliesDecideRetryOrFailureMail) {
  const char* sink = "/usr/sbin/smtp-sink";
  if (access(sink, X_OK) != 0) GTEST_SKIP() << "postfix's smtp-sink is not installed";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::size_t dataReceived;
    int retries;
    int failureMails;
  } cases[] = {
      {"accepted", {}, 1, 0, 0},
      {"450 on RCPT is retried", {"-r", "RCPT"}, 0, 1, 0},
      {"450 after the data is not delivered", {"-r", "."}, 1, 1, 0},
      {"5xx on RCPT is final", {"-f", "RCPT"}, 0, 0, 1},
  };
  // smtp-sink drops root for "nobody", who must be able to write the dumps.
  chmod(dir_.c_str(), 0711);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpRetryQueue::Instance().Clear();
    fs::remove_all(spool_);
    const std::string dumps = dir_ + "/dumps" + std::to_string(n++);
    fs::create_directories(dumps);
    chmod(dumps.c_str(), 0777);
    const int port = testing_support::FreeLoopbackPort(SOCK_STREAM);
    std::vector<std::string> argv = {sink, "-d", dumps + "/%M."};
    // The -u nobody option is added only when the test runs as root.
    if (geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"127.0.0.1:" + std::to_string(port), "10"});
    testing_support::ChildProcess process(argv);
    ASSERT_TRUE(testing_support::WaitUntilTcpListening("127.0.0.1", port)) << "smtp-sink did not start";

    CSendSMTP mail = Mail({"a@one.test"});
    mail.smarthost = "127.0.0.1";
    mail.port = static_cast<uint16_t>(port);
    ASSERT_TRUE(mail.Send());
    std::size_t dumped = 0;
    // Each regular file is one message whose data reached the sink, whatever the sink replied
    // afterwards.
    for (const auto& entry : fs::directory_iterator(dumps)) dumped += entry.is_regular_file();
    EXPECT_EQ(c.dataReceived, dumped);
    int retries = 0, failures = 0;
    for (const auto& e : SpoolEntries()) (e.sender.empty() ? failures : retries)++;
    EXPECT_EQ(c.retries, retries);
    EXPECT_EQ(c.failureMails, failures);
  }
}

TEST_F(CSendSMTPTest, WireFormOfCommandsAndData) {
  auto peer = StartPeer("wire", {"--mode", "script"});
  CSendSMTP mail = Mail({"a@one.test"});
  mail.smarthost = peer->Address();
  mail.port = static_cast<uint16_t>(peer->Port());
  // The text mixes a doubled bare CR, an LF-only line, a line starting with two dots, a lone dot
  // line and no final line end.
  mail.text = "Subject: x\r\rbare CR\r\n..two dots\n.\nend";
  ASSERT_TRUE(mail.Send());
  const auto lines = peer->CommandLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ("HELO gateway.test\r\n", lines[0]);
  EXPECT_EQ("MAIL FROM:<fax@gateway.test>\r\n", lines[1]);
  EXPECT_EQ("RCPT TO:<a@one.test>\r\n", lines[2]);
  EXPECT_EQ("DATA\r\n", lines[3]);
  const auto messages = peer->Messages();
  ASSERT_EQ(1u, messages.size());
  // Dot-stuffed as sent: the peer logs the raw lines before un-stuffing.
  EXPECT_EQ("Subject: x\r\nbare CR\r\n...two dots\r\n..\r\nend\r\n", SmtpPeer::Data(messages[0]));
}

TEST_F(CSendSMTPTest, OverlongCommandIsCutTo511CharactersWithItsLineEnd) {
  // The 501 refuses MAIL, so the session ends after the overlong command and it is the second
  // logged line.
  auto peer = StartPeer("long", {"--mode", "script", "--mail-code", "501"});
  CSendSMTP mail = Mail({"a@one.test"});
  mail.sender = std::string(600, 's') + "@gateway.test";
  mail.smarthost = peer->Address();
  mail.port = static_cast<uint16_t>(peer->Port());
  ASSERT_TRUE(mail.Send());
  const auto lines = peer->CommandLines();
  ASSERT_GE(lines.size(), 2u);
  // The 511 characters include the CR LF. After the 11 characters of "MAIL FROM:<", only s
  // characters fit up to position 508, so the closing bracket and the domain are cut.
  EXPECT_EQ(511u, lines[1].size());
  EXPECT_EQ("MAIL FROM:<sss", lines[1].substr(0, 14));
  EXPECT_EQ("s\r\n", lines[1].substr(508));
}

TEST_F(CSendSMTPTest, StopFlagEndsDeliveryAndKeepsTheSpoolFile) {
  auto peer = StartPeer("stop", {});
  CSendSMTP mail = Mail({"a@one.test"});
  mail.smarthost = peer->Address();
  mail.port = static_cast<uint16_t>(peer->Port());
  // The stop request is set before any attempt, so the session reports kStopped.
  mail::RequestStop();
  EXPECT_EQ(CSendSMTP::kStopped, mail.SendMessage("one.test", peer->Address(), "one.test", mail.port));
  // Send returns false when stopped and writes no spool entry, and the peer receives nothing.
  EXPECT_FALSE(mail.Send());
  mail::ClearStop();
  EXPECT_TRUE(peer->Messages().empty());
  EXPECT_TRUE(SpoolEntries().empty());
}

}  // namespace
