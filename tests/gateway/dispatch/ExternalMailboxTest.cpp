// Collecting the external mailbox into the inbound spool: what lands in the
// spool, what is deleted on the server, what the activity list shows, and
// that a mail spooled but not deleted is never spooled a second time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "gateway/dispatch/ExternalMailbox.h"
#include "mail/Pop3Peer.h"
#include "mail/TlsCertificate.h"
#include "platform/sys/AtomicFile.h"

namespace fs = std::filesystem;
using testing_support::Pop3Peer;
using testing_support::Pop3PeerScript;

namespace {

// Builds a mail whose body has a line starting with a dot. The spool tests compare files to this
// exact text, so that line must arrive as written.
std::string Mail(const std::string& subject) {
  return "From: anna@example.com\r\nTo: 040123456@fax.example\r\nSubject: " + subject + "\r\n\r\nBody of " + subject +
         "\r\n..and a dotted line\r\n";
}

// Each test gets a fresh directory under /tmp as the spool root, and records every activity and
// notice line the fetch reports.
class ExternalMailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/extmailXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    root_ = tmpl;
    messages_.activity = [this](const std::string& line) { activity_.push_back(line); };
    messages_.notice = [this](const std::string& line) { notices_.push_back(line); };
  }
  void TearDown() override { fs::remove_all(root_); }

  // Fetches from the scripted POP3 peer on loopback as user fax with password secret, and returns
  // the count FetchExternalMail reports.
  int Fetch(Pop3Peer& peer) {
    dispatch::ExternalAccount account{"127.0.0.1", peer.Port(), "fax", "secret"};
    return dispatch::FetchExternalMail(account, root_, messages_);
  }
  // Collects the texts of the spool files as a multiset: file names and their order are not
  // checked, but duplicates are. A missing directory gives an empty set, because the error code
  // ends the loop.
  std::multiset<std::string> Spool() const {
    std::multiset<std::string> texts;
    std::error_code ec;
    for (fs::directory_iterator it(root_ + "/Incomming", ec), end; !ec && it != end; it.increment(ec)) {
      EXPECT_EQ(".eml", it->path().extension()) << it->path();
      std::string text;
      sys::ReadWholeFile(it->path().string(), text);
      texts.insert(text);
    }
    return texts;
  }
  // Reads the list of mail UIDs that were spooled but not yet deleted. The tests expect it to be
  // empty once every mail is gone from the server.
  std::string Taken() const {
    std::string text;
    sys::ReadWholeFile(dispatch::TakenListPath(root_), text);
    return text;
  }
  bool Saw(const std::string& line) const {
    return std::find(activity_.begin(), activity_.end(), line) != activity_.end();
  }

  std::string root_;
  dispatch::UserMessages messages_;
  std::vector<std::string> activity_, notices_;
};

TEST_F(ExternalMailboxTest, EveryMailIsSpooledThenDeleted) {
  struct Case {
    const char* name;
    std::map<int, std::string> uids;
  } cases[] = {{"server with UIDL", {{1, "a1"}, {4, "b4"}, {9, "c9"}}}, {"server without UIDL", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty spool and an empty activity list, because the fixture is
    // shared by both cases.
    fs::remove_all(root_ + "/Incomming");
    activity_.clear();
    Pop3PeerScript script;
    script.mailbox = {{1, Mail("one")}, {4, Mail("four")}, {9, Mail("nine")}};
    script.uids = c.uids;
    Pop3Peer peer(script);
    EXPECT_EQ(3, Fetch(peer));
    EXPECT_EQ((std::multiset<std::string>{Mail("one"), Mail("four"), Mail("nine")}), Spool());
    EXPECT_TRUE(peer.Mailbox().empty());
    EXPECT_EQ("", Taken());
    // Activity lines take the form "Mail <sender>-<subject>".
    EXPECT_TRUE(Saw("Mail anna@example.com-one"));
    EXPECT_TRUE(Saw("Mail anna@example.com-nine"));
  }
}

TEST_F(ExternalMailboxTest, MailSpooledButNotDeletedIsNeverSpooledAgain) {
  Pop3PeerScript script;
  script.mailbox = {{1, Mail("one")}, {2, Mail("two")}};
  script.uids = {{1, "u-1"}, {2, "u-2"}};
  script.refuseDele = true;  // the session breaks between spooling and DELE
  {
    Pop3Peer peer(script);
    // Only the first mail is counted, because the session breaks at its DELE. Its UID goes into
    // the taken list so the next pass can recognise it.
    EXPECT_EQ(1, Fetch(peer));
  }
  EXPECT_EQ(std::multiset<std::string>{Mail("one")}, Spool());
  EXPECT_EQ("u-1\n", Taken());

  // The next pass finds the same mailbox: mail one is only deleted now.
  script.refuseDele = false;
  Pop3Peer peer(script);
  EXPECT_EQ(1, Fetch(peer));
  EXPECT_EQ((std::multiset<std::string>{Mail("one"), Mail("two")}), Spool());
  // Only mail two is retrieved on the second pass. Mail one, named in the taken list, is deleted
  // without being fetched again.
  EXPECT_EQ(std::vector<std::string>{"RETR 2"}, [&] {
    std::vector<std::string> retr;
    for (const auto& c : peer.Commands())
      if (c.rfind("RETR", 0) == 0) retr.push_back(c);
    return retr;
  }());
  EXPECT_TRUE(peer.Mailbox().empty());
  EXPECT_EQ("", Taken());
}

TEST_F(ExternalMailboxTest, FailuresAreToldAndLoseNothing) {
  {
    SCOPED_TRACE("spool cannot be written: mail stays on the server");
    // A plain file sits where the spool directory belongs, so every spool write fails. The mail
    // must stay on the server, and the user must get a notice.
    std::ofstream(root_ + "/Incomming") << "a file where the directory belongs";
    Pop3PeerScript script;
    script.mailbox = {{1, Mail("one")}};
    Pop3Peer peer(script);
    EXPECT_EQ(0, Fetch(peer));
    EXPECT_EQ(1u, peer.Mailbox().size());
    ASSERT_FALSE(notices_.empty());
    EXPECT_NE(std::string::npos, notices_.back().find("could not be put into the spool and stays on the server"));
    fs::remove(root_ + "/Incomming");
  }
  {
    SCOPED_TRACE("nobody listening");
    activity_.clear();
    // A port from FreeLoopbackPort, where the test expects no server to answer; the fetch reports
    // the failed connection and counts nothing.
    const int port = testing_support::FreeLoopbackPort(SOCK_STREAM);
    dispatch::ExternalAccount account{"127.0.0.1", port, "fax", "secret"};
    EXPECT_EQ(0, dispatch::FetchExternalMail(account, root_, messages_));
    EXPECT_TRUE(Saw("Connection to 127.0.0.1:" + std::to_string(port) + " failed"));
  }
  {
    SCOPED_TRACE("certificate from an unknown authority: refused before the logon");
    activity_.clear();
    const std::string cert = root_ + "/pop.crt", key = root_ + "/pop.key";
    // The pair is self-signed, so the client knows no authority behind it. The account asks for
    // STARTTLS.
    ASSERT_EQ("", tls::MakeSelfSignedPair(cert, key, {"127.0.0.1"}));
    std::string error;
    Pop3PeerScript script;
    script.mailbox = {{1, Mail("one")}};
    script.tls = tls::TlsContext::Server(cert, key, error);
    ASSERT_TRUE(script.tls) << error;
    Pop3Peer peer(script);
    dispatch::ExternalAccount account{"127.0.0.1", peer.Port(), "fax", "secret", MailSecurity::kStartTls, ""};
    EXPECT_EQ(0, dispatch::FetchExternalMail(account, root_, messages_));
    const std::string where = "127.0.0.1:" + std::to_string(peer.Port());
    // Exactly two lines are expected: the refused handshake, then the connection failure. The peer
    // saw only STLS, so no logon was sent and the mail stays.
    ASSERT_EQ(2u, activity_.size());
    EXPECT_EQ(0u, activity_[0].find("TLS with " + where + " refused: certificate: ")) << activity_[0];
    EXPECT_EQ("Connection to " + where + " failed", activity_[1]);
    EXPECT_EQ(std::vector<std::string>{"STLS"}, peer.Commands());
    EXPECT_EQ(1u, peer.Mailbox().size());
  }
  {
    SCOPED_TRACE("logon refused");
    activity_.clear();
    Pop3PeerScript script;
    script.mailbox = {{1, Mail("one")}};
    // The peer expects a different password, so the logon line carries the server's error reply.
    script.password = "other";
    Pop3Peer peer(script);
    EXPECT_EQ(0, Fetch(peer));
    ASSERT_EQ(1u, activity_.size());
    EXPECT_EQ("Logon to 127.0.0.1 as fax failed: -ERR wrong password", activity_[0]);
  }
}

}  // namespace
