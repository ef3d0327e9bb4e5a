// The POP3 session against a mailbox of three files: every verb before and
// after logon (each script also trickled byte by byte), RETR's dot-stuffing,
// deletion at QUIT, vanished files, two sessions of one user, unsafe names.
#include "gateway/servers/Pop3ServerSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>
#include <map>

#include "gateway/servers/SessionHarness.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "support/TempDir.h"

namespace {

using testing_support::Exchange;
using testing_support::ExpectScriptBothWays;
using testing_support::TempDir;

// A fixed alias table; any name not in it fails lookup.
class Users : public UserDirectory {
 public:
  bool LookupPassword(const std::string& user, std::string& password) const override {
    // "../localuser" and "a/b" are configured on purpose: even a configured
    // alias must not lead out of the mailbox directory.
    static const std::map<std::string, std::string> kUsers = {
        {"localuser", "faxsecret"}, {"empty", "x"}, {"../localuser", "faxsecret"}, {"a/b", "x"}};
    auto it = kUsers.find(user);
    if (it == kUsers.end()) return false;
    password = it->second;
    return true;
  }
};
const Users kUsers;

// The text is padded with 'a' to 1232 bytes and CRLF is appended, giving 1234 bytes: the size the
// listings expect for message 1.
const std::string kFirst = [] {
  std::string text = "Subject: first\r\n\r\n";
  while (text.size() < 1232) text += 'a';
  return text + "\r\n";
}();
// Lines that start with one dot and with two dots exercise dot-stuffing in RETR and TOP.
const std::string kSecond = "Subject: 2\r\n\r\n.dot\r\n..two\r\nend\r\n";
// 19 bytes with no CRLF at the end, so the multiline terminator must add a line break before the
// dot.
const std::string kThird = "no final line break";

// Each test gets its own spool with three .eml files and one other file. The listings count only
// the .eml files, hence "3 Messages".
class Pop3SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mailbox path comes from the session's own rule, so the tests follow wherever it places
    // the directory.
    mailbox_ = Pop3ServerSession::MailboxDirectory(spool_.Path(), "localuser");
    ASSERT_TRUE(sys::EnsureDirectory(mailbox_));
    // The messages are expected to be numbered in name order: fax_12AB, fax_3456 and fax_9ZZZ
    // become 1, 2 and 3.
    Put("fax_12AB.eml", kFirst);
    Put("fax_3456.eml", kSecond);
    Put("fax_9ZZZ.eml", kThird);
    Put("notes.txt", "not a mail");
  }
  void Put(const std::string& name, const std::string& text) {
    // WriteFileAtomically returns an error code that is false on success. An ASSERT here only
    // leaves this helper.
    ASSERT_FALSE(sys::WriteFileAtomically(mailbox_ + "/" + name, text));
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(mailbox_ + "/" + name);
  }
  std::unique_ptr<Pop3ServerSession> NewSession() {
    return std::make_unique<Pop3ServerSession>(spool_.Path(), &kUsers);
  }
  // ExpectScriptBothWays needs a fresh session for each run, because each script is played once
  // whole and once byte by byte.
  std::function<std::unique_ptr<ProtocolSession>()> Factory() {
    return [this] { return NewSession(); };
  }

  TempDir spool_;
  std::string mailbox_;
};

const std::vector<Exchange> kLogon = {{"USER localuser", "+OK localuser selected\r\n"},
                                      {"PASS faxsecret", "+OK 3 Messages\r\n"}};

std::vector<Exchange> AfterLogon(std::vector<Exchange> steps) {
  std::vector<Exchange> script = kLogon;
  script.insert(script.end(), steps.begin(), steps.end());
  return script;
}

TEST_F(Pop3SessionTest, Greeting) {
  EXPECT_EQ(NewSession()->Greeting(), "+OK VELKOR POP3 Server ready\r\n");
}

TEST_F(Pop3SessionTest, VerbsBeforeAndAfterLogon) {
  // STAT and LIST totals are the sum of the three file sizes as stored.
  const std::string total = std::to_string(kFirst.size() + kSecond.size() + kThird.size());
  const std::string list = "+OK 3 " + total + "\r\n1 1234\r\n2 " + std::to_string(kSecond.size()) +
                           "\r\n3 " + std::to_string(kThird.size()) + "\r\n.\r\n";
  const std::string id1 = MailUniqueId(mailbox_ + "/fax_12AB.eml");
  // Each UIDL line carries the message's id followed by ",S=" and its size.
  const std::string uidl = "+OK\r\n1 " + id1 + ",S=1234\r\n2 " +
                           MailUniqueId(mailbox_ + "/fax_3456.eml") + ",S=" +
                           std::to_string(kSecond.size()) + "\r\n3 " +
                           MailUniqueId(mailbox_ + "/fax_9ZZZ.eml") + ",S=" +
                           std::to_string(kThird.size()) + "\r\n.\r\n";
  const std::string capa =
      "+OK Capability list follows\r\nUSER\r\nUIDL\r\nTOP\r\nRESP-CODES\r\nPIPELINING\r\n"
      "IMPLEMENTATION VELKOR POP3 Server\r\n.\r\n";
  const struct {
    const char* name;
    std::vector<Exchange> script;
  } cases[] = {
      {"logon and stat", AfterLogon({{"STAT", "+OK 3 " + total + "\r\n"}})},
      {"list", AfterLogon({{"LIST", list}})},
      {"list one message",
       AfterLogon({{"list 1", "+OK 1 1234\r\n"},
                   {"LIST 3", "+OK 3 " + std::to_string(kThird.size()) + "\r\n"},
                   {"LIST 4", "-ERR no such message\r\n"},
                   {"LIST 0", "-ERR no such message\r\n"}})},
      {"retr out of range", AfterLogon({{"RETR 0", "-ERR wrong message number\r\n"},
                                        {"RETR 4", "-ERR wrong message number\r\n"},
                                        {"RETR x", "-ERR wrong message number\r\n"}})},
      {"dele marks", AfterLogon({{"DELE 2", "+OK 2 marked for delete\r\n"}})},
      {"dele out of range marks nothing", AfterLogon({{"DELE 9", "+OK\r\n"}})},
      {"rset", AfterLogon({{"RSET", "+OK\r\n"}})},
      {"uidl listing", AfterLogon({{"UIDL", uidl}})},
      {"uidl one message", AfterLogon({{"UIDL 1", "+OK 1 " + id1 + ",S=1234\r\n"},
                                       {"UIDL 4", "-ERR Illegal message number\r\n"},
                                       {"UIDL 0", "-ERR Illegal message number\r\n"}})},
      {"uidl before logon is empty", {{"UIDL", "+OK\r\n.\r\n"}}},
      {"uidl n before logon", {{"UIDL 1", "-ERR Need logon first\r\n"}}},
      {"mailbox verbs need logon",
       {{"STAT", "-ERR Need logon first\r\n"},
        {"LIST", "-ERR Need logon first\r\n"},
        {"RETR 1", "-ERR Need logon first\r\n"},
        {"DELE 1", "-ERR Need logon first\r\n"},
        {"TOP 1 0", "-ERR Need logon first\r\n"},
        {"USER localuser", "+OK localuser selected\r\n"},
        {"STAT", "-ERR Need logon first\r\n"}}},
      {"pass without user", {{"PASS faxsecret", "-ERR must give user name first\r\n"}}},
      {"wrong password, then the right one",
       {{"USER localuser", "+OK localuser selected\r\n"},
        {"PASS FaxSecret", "-ERR Username of password wrong\r\n"},
        {"STAT", "-ERR Need logon first\r\n"},
        {"PASS faxsecret", "+OK 3 Messages\r\n"}}},
      {"alias is case-sensitive",
       {{"USER LocalUser", "+OK LocalUser selected\r\n"},
        {"PASS faxsecret", "-ERR Username of password wrong\r\n"}}},
      {"unknown user", {{"USER nobody", "+OK nobody selected\r\n"},
                        {"PASS faxsecret", "-ERR Username of password wrong\r\n"}}},
      {"name with dot-dot never logs on",
       {{"USER ../localuser", "+OK ../localuser selected\r\n"},
        {"PASS faxsecret", "-ERR Username of password wrong\r\n"},
        {"STAT", "-ERR Need logon first\r\n"}}},
      {"name with slash never logs on",
       {{"USER a/b", "+OK a/b selected\r\n"}, {"PASS x", "-ERR Username of password wrong\r\n"}}},
      {"user without a mailbox directory",
       {{"USER empty", "+OK empty selected\r\n"}, {"PASS x", "+OK 0 Messages\r\n"},
        {"STAT", "+OK 0 0\r\n"}, {"LIST", "+OK 0 0\r\n.\r\n"}}},
      {"user after logon only changes the name",
       AfterLogon({{"USER other", "+OK other selected\r\n"}, {"STAT", "+OK 3 " + total + "\r\n"}})},
      {"commands that are not implemented",
       {{"LAST", "-ERR Not Implemented\r\n"},
        {"RPOP x", "-ERR Not Implemented\r\n"},
        {"NOOP", "+OK\r\n"},
        {"", "-ERR unknown command\r\n"}}},
      {"capa before and after logon", {{"CAPA", capa}, kLogon[0], kLogon[1], {"capa", capa}}},
      {"top", AfterLogon({{"TOP 2 0", "+OK top of message follows\r\nSubject: 2\r\n\r\n.\r\n"},
                          {"TOP 2 2", "+OK top of message follows\r\nSubject: 2\r\n\r\n..dot\r\n"
                                      "...two\r\n.\r\n"},
                          {"top 2 99", "+OK top of message follows\r\nSubject: 2\r\n\r\n..dot\r\n"
                                       "...two\r\nend\r\n.\r\n"},
                          {"TOP 3 1", "+OK top of message follows\r\nno final line break\r\n.\r\n"}})},
      {"top with bad arguments",
       AfterLogon({{"TOP 4 1", "-ERR wrong message number\r\n"},
                   {"TOP 0 1", "-ERR wrong message number\r\n"},
                   {"TOP 1", "-ERR number of lines expected\r\n"},
                   {"TOP 1 -1", "-ERR number of lines expected\r\n"},
                   {"TOP 1 x", "-ERR number of lines expected\r\n"}})},
      {"quit", {{"QUIT", "+OK\r\n"}}},
  };
  // Every case gets a new session but shares the same files. A case that marks a deletion never
  // sends QUIT, so later cases still see three messages.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectScriptBothWays(Factory(), c.script);
  }
  EXPECT_TRUE(Exists("fax_3456.eml")) << "DELE without QUIT deletes nothing";
  EXPECT_FALSE(std::filesystem::exists(spool_.Path() + "/localuser")) << "no directory outside Outgoing";
}

// Clients that leave mail on the server remember these ids: a new mail that
// gets an old, reused name must not look like one already fetched.
TEST_F(Pop3SessionTest, UniqueIdsStayForAFileAndNeverReturnForANewOne) {
  // Ids are expected to be 32 lowercase hexadecimal characters, distinct per file, stable across
  // reads, and empty for a missing file.
  const std::string first = MailUniqueId(mailbox_ + "/fax_12AB.eml");
  const std::string second = MailUniqueId(mailbox_ + "/fax_3456.eml");
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
  EXPECT_EQ(MailUniqueId(mailbox_ + "/fax_12AB.eml"), first) << "stable across reads";
  EXPECT_EQ(MailUniqueId(mailbox_ + "/nothing.eml"), "");

  std::vector<std::string> seen = {first, second};
  const struct {
    const char* name;
    std::string text;
  } replacements[] = {
      {"same name, other text", "Subject: new\r\n\r\nother\r\n"},
      {"same name and size, other header", std::string(kFirst).replace(9, 5, "fifth")},
  };
  for (const auto& r : replacements) {
    SCOPED_TRACE(r.name);
    // The file is removed and written again under the same name, as a reused name would be.
    ASSERT_EQ(unlink((mailbox_ + "/fax_12AB.eml").c_str()), 0);
    Put("fax_12AB.eml", r.text);
    std::string id = MailUniqueId(mailbox_ + "/fax_12AB.eml");
    // The new id must differ from every id seen so far, including the previous replacement's.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << id;
    seen.push_back(id);
  }
  // A second session sees the same ids as a first one did.
  std::string listings[2];
  // Two independent logons must list identical UIDL output that includes the latest replacement's
  // id.
  for (std::string& listing : listings) {
    auto session = NewSession();
    testing_support::ExpectReplies(*session, kLogon);
    listing = session->ProcessLine("UIDL");
  }
  EXPECT_EQ(listings[0], listings[1]);
  EXPECT_NE(listings[0].find(seen.back()), std::string::npos);
}

// HeaderAndFirstLines sends the header, the blank line and the requested number of body lines,
// dot-stuffed and terminated. Without a blank line the whole text is header. Empty text yields
// just CRLF and the dot.
TEST(TopTest, HeaderBlankLineAndBodyLines) {
  const struct {
    const char* name;
    std::string text;
    std::size_t lines;
    std::string body;
  } cases[] = {
      {"no body lines", "A: 1\r\nB: 2\r\n\r\nx\r\ny\r\n", 0, "A: 1\r\nB: 2\r\n\r\n.\r\n"},
      {"one body line", "A: 1\r\n\r\nx\r\ny\r\n", 1, "A: 1\r\n\r\nx\r\n.\r\n"},
      {"more lines than the body has", "A: 1\r\n\r\nx\r\n", 5, "A: 1\r\n\r\nx\r\n.\r\n"},
      {"header only, no blank line", "A: 1\r\n", 3, "A: 1\r\n.\r\n"},
      {"dot lines are stuffed", "A: 1\r\n\r\n.x\r\n", 1, "A: 1\r\n\r\n..x\r\n.\r\n"},
      {"empty file", "", 1, "\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeaderAndFirstLines(c.text, c.lines), c.body);
  }
}

// The octet count is the file's size as stored, not the sent size. Message 2 reports
// kSecond.size() even though two dots are added when it is sent.
TEST_F(Pop3SessionTest, RetrSendsTheFileDotStuffed) {
  const struct {
    const char* number;
    std::string reply;
  } cases[] = {
      {"1", "+OK 1234 octets\r\n" + kFirst + ".\r\n"},
      {"2", "+OK " + std::to_string(kSecond.size()) +
                " octets\r\nSubject: 2\r\n\r\n..dot\r\n...two\r\nend\r\n.\r\n"},
      {"3", "+OK 19 octets\r\nno final line break\r\n.\r\n"},
  };
  auto session = NewSession();
  testing_support::ExpectReplies(*session, kLogon);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(session->ProcessLine(std::string("RETR ") + c.number), c.reply);
  }
}

// Only a dot at a line start is doubled, so "a.b" is unchanged. A bare LF also ends a line
// ("x\n.y\n" gets "..y"). Text not ending in CRLF, even one ending in a bare LF, gets a CRLF
// before the terminating dot.
TEST(DotStuffingTest, EveryLineStartingWithADotGetsAnother) {
  const struct {
    std::string text, sent;
  } cases[] = {
      {"", "\r\n.\r\n"},
      {".\r\n", "..\r\n.\r\n"},
      {"a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n.\r\n"},
      {"a.b\r\n", "a.b\r\n.\r\n"},
      {"x\n.y\n", "x\n..y\n\r\n.\r\n"},
      {"\r\n.", "\r\n..\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(DotStuffedMultiline(c.text), c.sent);
  }
}

// RSET clears every mark, so the QUIT that follows deletes nothing.
TEST_F(Pop3SessionTest, RsetUnmarksEverything) {
  auto session = NewSession();
  testing_support::ExpectReplies(*session, AfterLogon({{"DELE 1", "+OK 1 marked for delete\r\n"},
                                                       {"DELE 3", "+OK 3 marked for delete\r\n"},
                                                       {"RSET", "+OK\r\n"},
                                                       {"QUIT", "+OK\r\n"}}));
  EXPECT_TRUE(Exists("fax_12AB.eml"));
  EXPECT_TRUE(Exists("fax_9ZZZ.eml"));
}

// Marking the same message twice is accepted both times. Only QUIT removes files, and only the
// marked one.
TEST_F(Pop3SessionTest, DeleteHappensAtQuitOnly) {
  auto session = NewSession();
  testing_support::ExpectReplies(*session, AfterLogon({{"DELE 2", "+OK 2 marked for delete\r\n"},
                                                       {"DELE 2", "+OK 2 marked for delete\r\n"}}));
  EXPECT_TRUE(Exists("fax_3456.eml"));
  EXPECT_EQ(session->ProcessLine("QUIT"), "+OK\r\n");
  EXPECT_TRUE(session->IsFinished());
  EXPECT_FALSE(Exists("fax_3456.eml"));
  EXPECT_TRUE(Exists("fax_12AB.eml"));
  EXPECT_TRUE(Exists("fax_9ZZZ.eml"));
}

// The second session logged on before the first deleted message 1. It keeps its numbering, so
// message 1 now fails RETR and UIDL, while STAT and LIST count only the two files left. DELE 1 is
// still acknowledged, and its QUIT leaves fax_3456 alone.
TEST_F(Pop3SessionTest, SecondSessionSeesFilesVanish) {
  auto first = NewSession();
  auto second = NewSession();
  testing_support::ExpectReplies(*first, kLogon);
  testing_support::ExpectReplies(*second, kLogon);
  first->ProcessLine("DELE 1");
  first->ProcessLine("QUIT");
  const std::string rest = std::to_string(kSecond.size() + kThird.size());
  testing_support::ExpectReplies(
      *second,
      {{"STAT", "+OK 2 " + rest + "\r\n"},
       {"LIST", "+OK 2 " + rest + "\r\n2 " + std::to_string(kSecond.size()) + "\r\n3 " +
                    std::to_string(kThird.size()) + "\r\n.\r\n"},
       {"RETR 1", "-ERR wrong message number\r\n"},
       {"UIDL 1", "-ERR Illegal message number\r\n"},
       {"DELE 1", "+OK 1 marked for delete\r\n"},
       {"QUIT", "+OK\r\n"}});
  EXPECT_TRUE(Exists("fax_3456.eml"));
}

// The listing is fixed at logon, so the open session does not see the new file. A later logon
// does, and fax_0001 sorts first, becoming message 1 with 5 bytes.
TEST_F(Pop3SessionTest, NewFilesAreSeenAtTheNextLogon) {
  auto session = NewSession();
  testing_support::ExpectReplies(*session, kLogon);
  Put("fax_0001.eml", "new\r\n");
  EXPECT_EQ(session->ProcessLine("UIDL 4"), "-ERR Illegal message number\r\n");
  auto later = NewSession();
  later->ProcessLine("USER localuser");
  EXPECT_EQ(later->ProcessLine("PASS faxsecret"), "+OK 4 Messages\r\n");
  EXPECT_EQ(later->ProcessLine("UIDL 1"), "+OK 1 " + MailUniqueId(mailbox_ + "/fax_0001.eml") + ",S=5\r\n");
}

// A name is accepted only if it is non-empty, is not "." or "..", and has no slash, no ".."
// anywhere (hence "x..y") and no NUL. Single dots are allowed, as "anna.b" shows.
TEST(MailboxNameTest, OnlyNamesThatStayInsideTheMailboxDirectory) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"localuser", true}, {"anna.b", true},   {"", false},        {".", false},
      {"..", false},       {"../x", false},    {"a/b", false},     {"/etc", false},
      {"x..y", false},     {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(IsSafeMailboxName(c.name), c.safe);
  }
}

}  // namespace
