// The POP3 client against a scripted server on loopback: which messages it
// asks for, what it deletes, how it reads slow and stalled data, and what
// its protocol log shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mail/CMailMessage.h"
#include "mail/CPOP3Client.h"
#include "mail/Pop3Peer.h"
#include "mail/TlsCertificate.h"
#include "mail/TlsContext.h"
#include "support/TempDir.h"

namespace {

using testing_support::Pop3Peer;
using testing_support::Pop3PeerScript;

// The helper builds a message with CR LF line ends, so a test can compare the received text byte
// for byte.
std::string Mail(const std::string& subject, const std::string& body = "Hello\r\n") {
  return "From: alice@example.org\r\nTo: 0301234567@fax.example\r\nSubject: " + subject + "\r\n\r\n" + body;
}

// Records the mails handed over; refuses the numbers it is told to.
class RecordingClient : public CPOP3Client {
 public:
  RecordingClient() {
    // Every protocol log line is stored, so tests can search it with Logged.
    SetLogSink([this](const std::string& line) { log.push_back(line); });
    userName = "fax";
    password = "secret";
    timeoutMs = 2000;
  }
  bool OnMail(const std::string& text, CMailMessage& message) override {
    mails.push_back(text);
    subjects.push_back(message.subject);
    // Returning false refuses the mail. The tests below show that a refused mail is not deleted
    // and that the pass stops there.
    return std::find(refused.begin(), refused.end(), message.subject) == refused.end();
  }
  void OnDeleted(const std::string& uid) override { deletedUids.push_back(uid); }
  // A UID reported as already taken is deleted without RETR, as
  // TakenButUndeletedMailsAreDeletedWithoutRetrieval checks.
  bool AlreadyTaken(const std::string& uid) override {
    return std::find(taken.begin(), taken.end(), uid) != taken.end();
  }
  void OnTooLarge(int number, std::size_t size) override { tooLarge.emplace_back(number, size); }

  bool Logged(const std::string& part) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  std::vector<std::string> log, mails, subjects, refused, taken, deletedUids;
  std::vector<std::pair<int, std::size_t>> tooLarge;
};

std::vector<std::string> Filter(const std::vector<std::string>& commands, const std::string& verb) {
  std::vector<std::string> out;
  for (const auto& c : commands) {
    // This is a case-sensitive prefix match. "dele" therefore matches only the lower-case commands
    // the client sends, and "RETR" only upper case.
    if (c.compare(0, verb.size(), verb) == 0) out.push_back(c);
  }
  return out;
}

TEST(CPOP3ClientTest, RetrievesByTheServersNumbersAndDeletesWhatWasTaken) {
  struct Case {
    const char* name;
    // std::map keeps the server's numbers in ascending order, which is also the order of the
    // expected RETR list and of the left list built from peer.Mailbox().
    std::map<int, std::string> mailbox;
    std::vector<std::string> refused;
    std::vector<std::string> retr, dele;
    std::vector<int> left;
  } cases[] = {
      {"numbers 3 and 7", {{3, Mail("three")}, {7, Mail("seven")}}, {}, {"RETR 3", "RETR 7"}, {"dele 3", "dele 7"}, {}},
      {"one message", {{1, Mail("one")}}, {}, {"RETR 1"}, {"dele 1"}, {}},
      {"empty mailbox", {}, {}, {}, {}, {}},
      // A refused mail stays and ends the pass: the next one waits for a later pass.
      {"handler refuses the first", {{2, Mail("keep")}, {5, Mail("five")}}, {"keep"}, {"RETR 2"}, {}, {2, 5}},
      {"handler refuses the last", {{2, Mail("two")}, {5, Mail("keep")}}, {"keep"}, {"RETR 2", "RETR 5"}, {"dele 2"}, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pop3PeerScript script;
    script.mailbox = c.mailbox;
    Pop3Peer peer(script);
    RecordingClient client;
    client.refused = c.refused;
    client.port = peer.Port();
    ASSERT_EQ(0, client.Connect("127.0.0.1"));
    client.GetAllMails();
    client.Disconnect();
    const auto commands = peer.Commands();
    EXPECT_EQ(c.retr, Filter(commands, "RETR"));
    EXPECT_EQ(c.dele, Filter(commands, "dele"));
    ASSERT_FALSE(commands.empty());
    // QUIT must be the last command even for an empty mailbox; without it the peer would not apply
    // the deletions.
    EXPECT_EQ("QUIT", commands.back());
    std::vector<int> left;
    // After QUIT the peer's mailbox holds only the undeleted messages. In "handler refuses the
    // first", both 2 and 5 remain because the pass ends after the refusal.
    for (const auto& [n, text] : peer.Mailbox()) left.push_back(n);
    EXPECT_EQ(c.left, left);
  }
}

TEST(CPOP3ClientTest, MessageTextArrivesWholeAndUnstuffed) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t pieceSize;
  } cases[] = {
      {"plain", "line one\r\nline two\r\n", 0},
      {"leading dots", ".hidden\r\n..two dots\r\n.\tdot tab\r\nend\r\n", 0},
      {"slow pieces of 7 bytes", std::string(3000, 'x') + "\r\n.x\r\nlast\r\n", 7},
      {"pieces splitting CR LF . CR LF", "a\r\nb\r\n", 1},
      {"long mail in 16 KiB reads", std::string(40000, 'y') + "\r\n" + std::string(70000, 'z') + "\r\n", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pop3PeerScript script;
    script.mailbox = {{1, Mail("text", c.body)}};
    script.pieceSize = c.pieceSize;
    // The 7-byte case sends its pieces with no pause; all other cases wait 2 ms between pieces.
    script.pieceDelayMs = c.pieceSize == 7 ? 0 : 2;
    Pop3Peer peer(script);
    RecordingClient client;
    client.port = peer.Port();
    ASSERT_EQ(0, client.Connect("127.0.0.1"));
    client.GetAllMails();
    client.Disconnect();
    ASSERT_EQ(1u, client.mails.size());
    // Equality with the original text means the client removed the dot-stuffing and the
    // terminating dot line, and kept the CR LF.
    EXPECT_EQ(Mail("text", c.body), client.mails[0]);
    EXPECT_EQ("text", client.subjects[0]);
    // None of these pacings may trigger the time-out.
    EXPECT_FALSE(client.TimedOut());
  }
}

TEST(CPOP3ClientTest, SlowChunksAreWaitedForChunkByChunk) {
  Pop3PeerScript script;
  // The 2000-byte body in 500-byte pieces makes several reads, each needing its own wait.
  script.mailbox = {{1, Mail("slow", std::string(2000, 's') + "\r\n")}};
  script.pieceSize = 500;
  script.pieceDelayMs = 150;
  Pop3Peer peer(script);
  RecordingClient client;
  client.timeoutMs = 1000;  // longer than each pause, shorter than all of them together
  client.port = peer.Port();
  ASSERT_EQ(0, client.Connect("127.0.0.1"));
  client.GetAllMails();
  client.Disconnect();
  ASSERT_EQ(1u, client.mails.size());
  EXPECT_EQ(Mail("slow", std::string(2000, 's') + "\r\n"), client.mails[0]);
  // The log line shows the message arrived in more than one chunk.
  EXPECT_TRUE(client.Logged("Received chunk of"));
  // A mail that arrives slowly but whole is deleted as usual.
  EXPECT_EQ(std::vector<std::string>{"dele 1"}, Filter(peer.Commands(), "dele"));
}

// Over TLS the stall is waited for inside the TLS layer; it must end the pass
// the same way.
TEST(CPOP3ClientTest, StallInTheMiddleEndsThePassWithoutDeleting) {
  testing_support::TempDir dir;
  const std::string cert = dir.Path() + "/pop.crt", key = dir.Path() + "/pop.key";
  ASSERT_EQ("", tls::MakeSelfSignedPair(cert, key, {"127.0.0.1"}));
  std::string error;
  auto context = tls::TlsContext::Server(cert, key, error);
  ASSERT_TRUE(context) << error;
  for (const bool overTls : {false, true}) {
    SCOPED_TRACE(overTls ? "implicit TLS" : "plain");
    Pop3PeerScript script;
    // The second mail checks that the pass ends at the stall: it is never asked for.
    script.mailbox = {{1, Mail("stalls", std::string(500, 'q') + "\r\n")}, {2, Mail("second")}};
    // The peer stops sending partway through the first message and keeps the connection open. The
    // 300 ms limit then expires inside the read.
    script.stallAfter = 200;
    if (overTls) {
      script.tls = context;
      script.implicitTls = true;
    }
    Pop3Peer peer(script);
    RecordingClient client;
    client.timeoutMs = 300;
    client.port = peer.Port();
    if (overTls) {
      client.security = CPOP3Client::Security::kTls;
      client.caFile = cert;
    }
    ASSERT_EQ(0, client.Connect("127.0.0.1"));
    client.GetAllMails();
    EXPECT_TRUE(client.TimedOut());
    // After a time-out, LastResponse holds the client's own "Time out" text, not a server reply.
    EXPECT_EQ("Time out", client.LastResponse());
    EXPECT_TRUE(client.Logged("Time Out!"));
    EXPECT_TRUE(client.Logged("TimeOut"));
    EXPECT_TRUE(client.mails.empty());
    // Once timed out, the client refuses further retrievals without touching the connection.
    EXPECT_FALSE(client.GetMail(1));  // nothing more after a time-out
    client.Disconnect();
    const auto commands = peer.Commands();
    // RETR appears once and no dele follows, so the half-read mail stays on the server.
    EXPECT_EQ(std::vector<std::string>{"RETR 1"}, Filter(commands, "RETR"));
    EXPECT_TRUE(Filter(commands, "dele").empty());
  }
}

TEST(CPOP3ClientTest, LogonAndConnectionFailures) {
  {
    SCOPED_TRACE("wrong password: connected, nothing listed, still QUIT");
    Pop3PeerScript script;
    script.mailbox = {{1, Mail("one")}};
    script.password = "other";
    Pop3Peer peer(script);
    RecordingClient client;
    client.port = peer.Port();
    // A wrong password still counts as connected: Connect returns 0, but the message list stays
    // empty.
    EXPECT_EQ(0, client.Connect("127.0.0.1"));
    EXPECT_TRUE(client.MessageNumbers().empty());
    client.GetAllMails();
    client.Disconnect();
    EXPECT_TRUE(Filter(peer.Commands(), "RETR").empty());
    // Even without a logon, Disconnect sends QUIT.
    EXPECT_EQ("QUIT", peer.Commands().back());
  }
  {
    SCOPED_TRACE("nobody listening");
    RecordingClient client;
    // The port is free, so nothing accepts and Connect must fail fast with -1.
    client.port = testing_support::FreeLoopbackPort(SOCK_STREAM);
    EXPECT_EQ(-1, client.Connect("127.0.0.1"));
    EXPECT_TRUE(client.Logged("Connection to 127.0.0.1 failed"));
    client.Disconnect();  // nothing to close; must not hang or crash
  }
}

TEST(CPOP3ClientTest, ProtocolLogHidesThePasswordAndCutsLines) {
  Pop3PeerScript script;
  script.password = "Top$ecret-42";
  script.mailbox = {{4, Mail("logged")}};
  Pop3Peer peer(script);
  RecordingClient client;
  client.password = "Top$ecret-42";
  client.port = peer.Port();
  ASSERT_EQ(0, client.Connect("127.0.0.1"));
  client.GetAllMails();
  client.Disconnect();
  // The password must not appear in any log line, not only in the PASS line.
  for (const auto& line : client.log) EXPECT_EQ(std::string::npos, line.find("Top$ecret")) << line;
  EXPECT_TRUE(client.Logged("] POP3 W pass ****"));
  EXPECT_TRUE(client.Logged("] POP3 W user fax"));
  EXPECT_TRUE(client.Logged("] POP3 R +OK scripted POP3 ready"));
  EXPECT_TRUE(client.Logged("] POP3 I 1 Messages"));
  EXPECT_TRUE(client.Logged("Getting pop mail for 127.0.0.1 fax -- 1 messages"));
  // The sent lines are logged without their CR LF and no line is longer than the cut.
  for (const auto& line : client.log) {
    if (line.find("] POP3 ") == std::string::npos) continue;
    EXPECT_EQ(std::string::npos, line.find('\r')) << line;
    // The bound is the 18 characters of a prefix like "[00:00:00] POP3 W " plus 200. For example,
    // a 250-character reply must be split, as the next test shows.
    EXPECT_LE(line.size(), std::string("[00:00:00] POP3 W ").size() + 200) << line;
  }
}

TEST(CPOP3ClientTest, LongRepliesAreLoggedInPiecesOf200) {
  Pop3PeerScript script;
  // The greeting is 4 + 196 + 200 + 2 = 402 characters. Cut at every 200, this gives "+OK " plus
  // 196 a, then 200 b, then "cc".
  script.greeting = "+OK " + std::string(196, 'a') + std::string(200, 'b') + "cc";
  Pop3Peer peer(script);
  RecordingClient client;
  client.port = peer.Port();
  ASSERT_EQ(0, client.Connect("127.0.0.1"));
  client.Disconnect();
  std::vector<std::string> pieces;
  for (const auto& line : client.log) {
    const std::size_t at = line.find("] POP3 R ");
    // The offset 9 skips "] POP3 R ". Lines about the connection attempt are skipped, so the first
    // piece is the greeting's start.
    if (at != std::string::npos && line.find("Connect to") == std::string::npos) pieces.push_back(line.substr(at + 9));
  }
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_EQ("+OK " + std::string(196, 'a'), pieces[0]);
  EXPECT_EQ(std::string(200, 'b'), pieces[1]);
  EXPECT_EQ("cc", pieces[2]);
}

TEST(CPOP3ClientTest, TakenButUndeletedMailsAreDeletedWithoutRetrieval) {
  Pop3PeerScript script;
  script.mailbox = {{1, Mail("old")}, {2, Mail("new")}};
  script.uids = {{1, "uid-old"}, {2, "uid-new"}};
  Pop3Peer peer(script);
  RecordingClient client;
  // uid-old is treated as taken, so message 1 gets only a dele, while message 2 is retrieved and
  // then deleted. OnDeleted reports both UIDs in that order.
  client.taken = {"uid-old"};
  client.port = peer.Port();
  ASSERT_EQ(0, client.Connect("127.0.0.1"));
  client.GetAllMails();
  client.Disconnect();
  EXPECT_EQ(std::vector<std::string>{"RETR 2"}, Filter(peer.Commands(), "RETR"));
  EXPECT_EQ((std::vector<std::string>{"dele 1", "dele 2"}), Filter(peer.Commands(), "dele"));
  EXPECT_EQ((std::vector<std::string>{"uid-old", "uid-new"}), client.deletedUids);
  EXPECT_EQ(std::vector<std::string>{"new"}, client.subjects);
}

TEST(CPOP3ClientTest, MailsOverTheSizeLimitStayOnTheServer) {
  struct Case {
    const char* name;
    // listedSizes makes LIST report these sizes instead of the real ones.
    std::map<int, std::size_t> listed;  // what LIST claims
    std::size_t bodySize;
  } cases[] = {
      {"LIST shows it too large", {{1, 5000}}, 100},
      {"LIST understates the size", {{1, 10}}, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pop3PeerScript script;
    script.mailbox = {{1, Mail("big", std::string(c.bodySize, 'b') + "\r\n")}, {2, Mail("small")}};
    script.listedSizes = c.listed;
    Pop3Peer peer(script);
    RecordingClient client;
    // The 1000-byte limit sits between the small mail and the 5000-byte body in both cases. In the
    // first, LIST already exceeds it; in the second, only the received text does.
    client.sizeLimit = 1000;
    client.port = peer.Port();
    ASSERT_EQ(0, client.Connect("127.0.0.1"));
    client.GetAllMails();
    client.Disconnect();
    // Both ways, the big mail is reported once under its server number 1, is never passed to
    // OnMail and gets no dele, while mail 2 goes through.
    ASSERT_EQ(1u, client.tooLarge.size());
    EXPECT_EQ(1, client.tooLarge[0].first);
    EXPECT_EQ(std::vector<std::string>{"small"}, client.subjects);
    EXPECT_EQ(std::vector<std::string>{"dele 2"}, Filter(peer.Commands(), "dele"));
  }
}

}  // namespace

namespace {

using Security = CPOP3Client::Security;

TEST(CPOP3ClientTest, TlsImplicitAndStlsWithTheirRefusals) {
  testing_support::TempDir dir;
  const std::string cert = dir.Path() + "/pop.crt", key = dir.Path() + "/pop.key";
  const std::string otherCert = dir.Path() + "/other.crt", otherKey = dir.Path() + "/other.key";
  const std::string wrongNameCert = dir.Path() + "/name.crt", wrongNameKey = dir.Path() + "/name.key";
  ASSERT_EQ("", tls::MakeSelfSignedPair(cert, key, {"pop.test", "127.0.0.1"}));
  ASSERT_EQ("", tls::MakeSelfSignedPair(otherCert, otherKey, {"pop.test", "127.0.0.1"}));
  ASSERT_EQ("", tls::MakeSelfSignedPair(wrongNameCert, wrongNameKey, {"elsewhere.test"}));
  std::string error;
  auto good = tls::TlsContext::Server(cert, key, error);
  auto wrongName = tls::TlsContext::Server(wrongNameCert, wrongNameKey, error);
  ASSERT_TRUE(good && wrongName) << error;

  struct Case {
    const char* name;
    // The second certificate uses the same names but is self-signed on its own, so a client
    // trusting only cert rejects it.
    std::shared_ptr<tls::TlsContext> server;  // null: the server has no TLS
    bool implicit;
    Security client;
    std::string caFile;
    bool verify;
    bool works;
    std::vector<std::string> clear;  // commands the server saw in clear
    std::string why;                 // part of TlsError() when refused
  } cases[] = {
      {"implicit TLS", good, true, Security::kTls, cert, true, true, {}, ""},
      {"STLS", good, false, Security::kStartTls, cert, true, true, {"STLS"}, ""},
      {"STLS, unknown authority", good, false, Security::kStartTls, otherCert, true, false, {"STLS"}, "certificate"},
      {"implicit, unknown authority", good, true, Security::kTls, otherCert, true, false, {}, "certificate"},
      {"implicit, wrong host name", wrongName, true, Security::kTls, wrongNameCert, true, false, {}, "certificate"},
      {"server without STLS", nullptr, false, Security::kStartTls, cert, true, false, {"STLS"},
       "did not start TLS: -ERR"},
      {"checks switched off", good, false, Security::kStartTls, otherCert, false, true, {"STLS"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pop3PeerScript script;
    script.mailbox = {{1, Mail("secure")}};
    script.tls = c.server;
    script.implicitTls = c.implicit;
    Pop3Peer peer(script);
    RecordingClient client;
    client.port = peer.Port();
    client.security = c.client;
    client.caFile = c.caFile;
    client.verifyPeer = c.verify;
    const int connected = client.Connect("127.0.0.1");
    client.GetAllMails();
    client.Disconnect();
    EXPECT_EQ(c.works ? 0 : -1, connected);
    EXPECT_EQ(c.works ? std::vector<std::string>{"secure"} : std::vector<std::string>{}, client.subjects);
    if (!c.works) {
      EXPECT_NE(std::string::npos, client.TlsError().find(c.why)) << client.TlsError();
      // After a refusal, the peer's whole command list must equal the clear list, so no
      // credentials or QUIT were sent.
      EXPECT_EQ(c.clear, peer.Commands());  // no USER, PASS or QUIT after the refusal
    } else {
      EXPECT_EQ("", client.TlsError());
      // ClearCommands lists only what was sent before TLS began. For STLS this is just STLS, so
      // USER and PASS travelled encrypted.
      EXPECT_EQ(c.clear, peer.ClearCommands());
    }
  }
}

TEST(CPOP3ClientTest, SecurityFromSettingOrPort) {
  struct Case {
    std::string setting;
    int port;
    bool pop3;
    MailSecurity want;
  } cases[] = {
      {"", 995, true, MailSecurity::kTls},       {"", 110, true, MailSecurity::kStartTls},
      {"", 2110, true, MailSecurity::kNone},     {"", 465, false, MailSecurity::kTls},
      {"", 587, false, MailSecurity::kStartTls}, {"", 25, false, MailSecurity::kNone},
      {"none", 995, true, MailSecurity::kNone},  {"STARTTLS", 25, false, MailSecurity::kStartTls},
      {"tls", 110, true, MailSecurity::kTls},    {"ssl?", 587, false, MailSecurity::kStartTls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting + " " + std::to_string(c.port));
    // The port gives the default: 995 and 465 mean TLS, 110 and 587 mean STLS, other ports none. A
    // recognised setting wins in any letter case, while "ssl?" is not recognised, so 587 still
    // gives STARTTLS.
    EXPECT_EQ(c.want, ChosenMailSecurity(c.setting, c.pop3 ? Pop3SecurityForPort(c.port) : SmtpSecurityForPort(c.port)));
  }
  MailSecurity mode = MailSecurity::kTls;
  // An empty string and "ssl" both make ParseMailSecurity return false, so a caller falls back to
  // the port default.
  EXPECT_FALSE(ParseMailSecurity("", mode));
  EXPECT_FALSE(ParseMailSecurity("ssl", mode));
}

}  // namespace
