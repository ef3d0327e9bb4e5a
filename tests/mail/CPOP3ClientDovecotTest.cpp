// The POP3 client against a private Dovecot pop3d (started here with its own
// configuration, on free loopback ports): plain, STLS and implicit TLS with
// a certificate from an authority made for the test, and the refusals of an
// unknown authority and of a host name the certificate does not name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mail/CMailMessage.h"
#include "mail/CPOP3Client.h"
#include "mail/ChildProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

class Collector : public CPOP3Client {
 public:
  // Every mail is accepted by returning true, so the client goes on to delete it on the server.
  bool OnMail(const std::string& text, CMailMessage& message) override {
    subjects.insert(message.subject);
    texts.push_back(text);
    return true;
  }
  // A set is used because the tests assume no order in which the two mails arrive.
  std::set<std::string> subjects;
  std::vector<std::string> texts;
};

class CPOP3ClientDovecotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Missing binaries skip the test instead of failing it.
    if (access("/usr/sbin/dovecot", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0)
      GTEST_SKIP() << "dovecot-pop3d or openssl missing";
    // SIGPIPE is ignored so that a write to a connection the server has closed returns an error
    // instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string script = std::string(PELL_SOURCE_DIR) + "/tests/support/make_test_ca.sh";
    // This creates the trusted authority and a server certificate under ca. The next call makes an
    // unrelated authority under other, whose ca.crt is used in the unknown-authority cases.
    ASSERT_EQ(0, std::system((script + " " + dir_.Path() + "/ca mail:mail.test,127.0.0.1").c_str()));
    ASSERT_EQ(0, std::system((script + " " + dir_.Path() + "/other").c_str()));
    // Two separate free ports are taken: one for plain and STLS connections, one for implicit TLS.
    port_ = testing_support::FreeLoopbackPort(SOCK_STREAM);
    tlsPort_ = testing_support::FreeLoopbackPort(SOCK_STREAM);
    root_ = dir_.Path() + "/dovecot";
    dovecot_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(PELL_SOURCE_DIR) + "/tests/support/dovecot_peer.py", "--root", root_,
        "--port", std::to_string(port_), "--tls-port", std::to_string(tlsPort_), "--cert",
        dir_.Path() + "/ca/mail.crt", "--key", dir_.Path() + "/ca/mail.key"});
    // Both ports must accept connections before any case runs. Otherwise the first case could fail
    // with a refused connection instead of the outcome it tests.
    ASSERT_TRUE(testing_support::WaitUntilTcpListening("127.0.0.1", port_) &&
                testing_support::WaitUntilTcpListening("127.0.0.1", tlsPort_))
        << "dovecot did not start";
  }

  // Delivered as a local agent would: written into tmp, renamed into new.
  void PutMail(const std::string& name, const std::string& text) {
    // The file is written into tmp and then renamed into new, so the server never sees a
    // half-written mail.
    const std::string tmp = root_ + "/home/fax/Maildir/tmp/" + name;
    std::ofstream(tmp, std::ios::binary) << text;
    // The mode 0666 lets the server side read and remove the file whichever user it runs as.
    chmod(tmp.c_str(), 0666);
    // The rename happens only after the temporary ofstream in the line above is destroyed, which
    // flushes and closes the file.
    fs::rename(tmp, root_ + "/home/fax/Maildir/new/" + name);
  }
  std::size_t MailsLeft() const {
    std::size_t count = 0;
    for (const char* sub : {"/new", "/cur"})
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ + "/home/fax/Maildir" + sub)) ++count;
    return count;
  }

  testing_support::TempDir dir_;
  std::string root_;
  int port_ = 0;
  int tlsPort_ = 0;
  std::unique_ptr<ChildProcess> dovecot_;
};

TEST_F(CPOP3ClientDovecotTest, PlainStlsAndImplicitTlsAndTheirRefusals) {
  struct Case {
    const char* name;
    MailSecurity security;
    bool implicitPort;
    std::string host;
    bool ourAuthority;
    std::string why;  // empty: both mails collected
  } cases[] = {
      {"plain", MailSecurity::kNone, false, "127.0.0.1", true, ""},
      {"STLS", MailSecurity::kStartTls, false, "127.0.0.1", true, ""},
      {"implicit TLS", MailSecurity::kTls, true, "127.0.0.1", true, ""},
      {"STLS, unknown authority", MailSecurity::kStartTls, false, "127.0.0.1", false, "certificate"},
      {"implicit, unknown authority", MailSecurity::kTls, true, "127.0.0.1", false, "certificate"},
      // The certificate names mail.test and 127.0.0.1, not localhost.
      {"STLS, wrong host name", MailSecurity::kStartTls, false, "localhost", true, "certificate"},
      {"implicit, wrong host name", MailSecurity::kTls, true, "localhost", true, "certificate"},
  };
  // n keeps the file names unique across refills. For example, plain puts a0 and b0, STLS puts a1
  // and b1, and implicit TLS puts a2 and b2.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mailbox is refilled only when it is empty. After the first refused case (a3 and b3), the
    // two mails stay and are reused by every later refused case, which all expect 2 left.
    if (MailsLeft() == 0) {
      PutMail("a" + std::to_string(n), "From: alice@example.org\nSubject: first\n\nPage one\n.dot line\n");
      PutMail("b" + std::to_string(n), "From: alice@example.org\nSubject: second\n\nPage two\n");
      ++n;
    }
    Collector client;
    client.userName = "fax";
    client.password = "secret";
    client.timeoutMs = 5000;
    client.port = c.implicitPort ? tlsPort_ : port_;
    client.security = c.security;
    // The client trusts either the authority that signed the server certificate or the unrelated
    // one, which must fail verification.
    client.caFile = c.ourAuthority ? dir_.Path() + "/ca/ca.crt" : dir_.Path() + "/other/ca.crt";
    const int connected = client.Connect(c.host);
    // GetAllMails and Disconnect are called even after a failed Connect; the refused cases then
    // check that nothing was logged on or collected.
    client.GetAllMails();
    client.Disconnect();
    if (!c.why.empty()) {
      EXPECT_EQ(-1, connected);
      // The streamed TlsError text makes a failed match show the actual message.
      EXPECT_NE(std::string::npos, client.TlsError().find(c.why)) << client.TlsError();
      EXPECT_FALSE(client.LoggedOn());
      EXPECT_TRUE(client.texts.empty());
      EXPECT_EQ(2u, MailsLeft());
      continue;
    }
    EXPECT_EQ(0, connected);
    EXPECT_EQ("", client.TlsError());
    EXPECT_TRUE(client.LoggedOn()) << client.LastResponse();
    EXPECT_EQ((std::set<std::string>{"first", "second"}), client.subjects);
    ASSERT_EQ(2u, client.texts.size());
    // The text with the first subject is picked by content, since the arrival order is not
    // assumed.
    const std::string& first = client.texts[0].find("first") != std::string::npos ? client.texts[0] : client.texts[1];
    // Dovecot dot-stuffs the line and sends CR LF; both are undone.
    EXPECT_NE(std::string::npos, first.find("\r\nPage one\r\n.dot line\r\n")) << first;
    // Zero left means the client deleted both mails after collecting them, which also empties the
    // mailbox so the next case refills it.
    EXPECT_EQ(0u, MailsLeft()) << "taken mails are deleted on the server";
  }
}

}  // namespace
