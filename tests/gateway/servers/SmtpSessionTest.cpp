// The SMTP session from tables of client lines and expected replies (each
// also trickled byte by byte through the line assembly), address parsing,
// AUTH flows, limits, and what lands in the inbound spool.
#include <gtest/gtest.h>

#include <regex>

#include <map>

#include "gateway/servers/CommandLine.h"
#include "gateway/servers/SmtpReply.h"
#include "gateway/servers/SmtpServerSession.h"
#include "mail/Base64.h"
#include "mail/Md5.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/ComputerName.h"
#include "support/TempDir.h"
#include "gateway/servers/SessionHarness.h"

namespace {

using testing_support::Exchange;
using testing_support::ExpectScriptBothWays;
using testing_support::TempDir;
using testing_support::TrickleBytes;

// These are the replies shared by the scripts below. k250Queued carries "queued as ID" because
// every reply is passed through WithoutMailIds before comparing.
const std::string k250 = "250 Requested mail action okay, completed\r\n";
const std::string k250Queued = "250 Requested mail action okay, completed: queued as ID\r\n";
const std::string k354 = "354 Start mail input; end with <CRLF>.<CRLF>\r\n";
const std::string k503 = "503 Bad sequence of commands\r\n";
const std::string k504Auth = "504 5.7.4 Unrecognized authentication type.\r\n";
const std::string k235 = "235 2.0.0 OK Authenticated\r\n";
const std::string k535 = "535 5.7.3 Authentication unsuccessful.\r\n";
// The closing reply carries the host's computer name, so it is built at run time rather than
// written out.
const std::string k221 = "221 " + sys::ComputerName() + " Service closing transmission channel\r\n";

// The user directory has two fixed users. LookupPassword fails for any other name, and AddressOf
// gives the empty string for any other alias. Anna's mixed-case address is what the RequireAuth
// cases compare against without regard to case.
class Users : public UserDirectory {
 public:
  bool LookupPassword(const std::string& user, std::string& password) const override {
    static const std::map<std::string, std::string> kUsers = {{"localuser", "faxsecret"},
                                                              {"anna", "p w"}};
    auto it = kUsers.find(user);
    if (it == kUsers.end()) return false;
    password = it->second;
    return true;
  }
  std::string AddressOf(const std::string& alias) const override {
    return alias == "localuser" ? "fax@localhost" : alias == "anna" ? "Anna@Example.org" : "";
  }
};
// Sessions keep a pointer to this object, so it lives for the whole program.
const Users kUsers;

class SmtpSessionTest : public ::testing::Test {
 protected:
  // Every session made here writes under the same spool_ directory, so files from several sessions
  // in one test add up.
  std::unique_ptr<SmtpServerSession> NewSession(SmtpLimits limits = {}) {
    return std::make_unique<SmtpServerSession>(spool_.Path(), &kUsers, limits);
  }
  // The factory copies limits and captures this. ExpectScriptBothWays therefore gets two fresh
  // sessions that share one spool, which is why later tests count two stored files per script.
  std::function<std::unique_ptr<ProtocolSession>()> Factory(SmtpLimits limits = {}) {
    return [this, limits] { return NewSession(limits); };
  }
  std::string Incoming() const { return spool_.Path() + "/Incomming"; }
  // An empty suffix matches every file in the inbound directory, whether .eml or .tmp.
  std::vector<std::string> SpoolFiles() const { return TempDir::FilesEndingIn(Incoming(), ""); }
  std::string SpoolText(const std::string& name) const {
    std::string text;
    // The tests treat a false return from ReadWholeFile as a successful read.
    EXPECT_FALSE(sys::ReadWholeFile(Incoming() + "/" + name, text));
    return text;
  }

  TempDir spool_;
};

// Known codes give their fixed texts, with "<domain>" left in place when no domain is passed. An
// unknown code such as 299 gives "Unknown". A domain only changes texts that contain the
// placeholder, as the 250 case shows.
TEST(SmtpReplyTest, TableTextsAndUnknownCodes) {
  const struct {
    int code;
    std::string reply;
  } cases[] = {
      {250, k250},
      {503, k503},
      {421, "421 <domain> Service not available, closing transmission channel\r\n"},
      {551, "551 User not local; please try <forward-path>\r\n"},
      {451, "451 Requested action aborted: error in processing\r\n"},
      {552, "552 Requested mail action aborted: exceeded storage allocation\r\n"},
      {530, "530 Authentication required\r\n"},
      {299, "299 Unknown\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FormatSmtpReply(c.code), c.reply);
  }
  EXPECT_EQ(FormatSmtpReply(421, "gw.example"),
            "421 gw.example Service not available, closing transmission channel\r\n");
  EXPECT_EQ(FormatSmtpReply(221, "gw.example"),
            "221 gw.example Service closing transmission channel\r\n");
  EXPECT_EQ(FormatSmtpReply(250, "gw.example"), k250);
}

TEST_F(SmtpSessionTest, Greetings) {
  EXPECT_EQ(NewSession()->Greeting(), "220 VELKOR ESMTP Proxy ready\r\n");
  // A default-built SmtpProxySession greets with code 250 and different text from the server
  // session's 220 greeting.
  EXPECT_EQ(SmtpProxySession().Greeting(), "250 Harlund SMTP Proxy ready\r\n");
}

TEST_F(SmtpSessionTest, VerbsInEachState) {
  const struct {
    const char* name;
    // Each script runs twice, once a line at a time and once trickled as raw bytes. An empty
    // expected reply means the session must answer nothing for that line; for example, QUIT and
    // RSET inside DATA, or QUIT sent as a LOGIN user name.
    std::vector<Exchange> script;
  } cases[] = {
      {"helo", {{"HELO client.example", "250 OK \r\n"}}},
      {"ehlo names the server, then lists the mechanisms twice",
       {{"EHLO client.example",
         "250-" + sys::ComputerName() + "\r\n250-AUTH CRAM-MD5 LOGIN \r\n250-AUTH=CRAM-MD5 LOGIN \r\n250 OK \r\n"}}},
      {"noop", {{"NOOP", "250\r\n"}}},
      {"vrfy", {{"VRFY someone", "551 User not local; please try <forward-path>\r\n"}}},
      {"help",
       {{"HELP", "DATA, HELO, EHLO, MAIL, SEND, SOML, SAML, QUIT, RCPT, RSET, VRFY\r\n" + k250}}},
      {"unknown verb", {{"XYZZY now", "500 Syntax error, command unrecognized\r\n"}}},
      {"empty line", {{"", "500 Syntax error, command unrecognized\r\n"}}},
      {"verbs in any case", {{"mail FROM:<a@b>", k250}, {"rCpT TO:<c@d>", k250}}},
      {"rcpt before mail", {{"RCPT TO:<fax@example.com>", k503}}},
      {"data before mail", {{"DATA", k503}}},
      {"rset goes back to idle", {{"MAIL FROM:<a@b>", k250}, {"RSET", k250}, {"RCPT TO:<c@d>", k503}}},
      {"send opens a transaction", {{"SEND FROM:<a@b>", k250}, {"RCPT TO:<c@d>", k250}}},
      {"soml opens a transaction", {{"SOML FROM:<a@b>", k250}, {"RCPT TO:<c@d>", k250}}},
      {"saml opens a transaction", {{"SAML FROM:<a@b>", k250}, {"RCPT TO:<c@d>", k250}}},
      {"data without rcpt is taken", {{"MAIL FROM:<a@b>", k250}, {"DATA", k354}}},
      {"commands inside data are text",
       {{"MAIL FROM:<a@b>", k250}, {"DATA", k354}, {"QUIT", ""}, {"RSET", ""}, {".", k250Queued}}},
      {"second data needs no new mail",
       {{"MAIL FROM:<a@b>", k250},
        {"RCPT TO:<c@d>", k250},
        {"DATA", k354},
        {"one", ""},
        {".", k250Queued},
        {"DATA", k354},
        {"two", ""},
        {".", k250Queued}}},
      {"auth with an unknown mechanism", {{"AUTH FOO", k504Auth}}},
      {"auth without a mechanism", {{"AUTH", k504Auth}}},
      {"auth login then cancel",
       {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"}, {"*", "501 5.7.0 Authentication cancelled.\r\n"}}},
      {"auth login", {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
                      {Base64Encode("localuser"), "334 UGFzc3dvcmQ6\r\n"},
                      {Base64Encode("faxsecret"), k235}}},
      {"auth login with initial response",
       {{"AUTH LOGIN " + Base64Encode("localuser"), "334 UGFzc3dvcmQ6\r\n"},
        {Base64Encode("faxsecret"), k235}}},
      {"auth login with a wrong password",
       {{"auth login", "334 VXNlcm5hbWU6\r\n"},
        {Base64Encode("localuser"), "334 UGFzc3dvcmQ6\r\n"},
        {Base64Encode("FaxSecret"), k535},
        {"NOOP", "250\r\n"}}},
      {"auth lines are not commands",
       {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"}, {"QUIT", "334 UGFzc3dvcmQ6\r\n"}, {"QUIT", k535}}},
      {"quit", {{"QUIT", k221}}},
      {"quit during data drops the message",
       {{"MAIL FROM:<a@b>", k250}, {"DATA", k354}, {"text", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair of sessions is made for each case, so state never carries from one script to
    // the next.
    ExpectScriptBothWays(Factory(), c.script);
  }
}

// A session is finished only after QUIT; an open transaction does not finish it. In TrickleBytes,
// finishing stops any further feeding.
TEST_F(SmtpSessionTest, QuitFinishesTheSession) {
  auto session = NewSession();
  session->ProcessLine("MAIL FROM:<a@b>");
  EXPECT_FALSE(session->IsFinished());
  EXPECT_EQ(session->ProcessLine("QUIT"), k221);
  EXPECT_TRUE(session->IsFinished());
}

TEST_F(SmtpSessionTest, AddressesFromEnvelopeCommands) {
  // In these cases the sender keeps its case while the recipient is lower-cased. A bare sender
  // without brackets gives "", but a bare recipient is taken. Text from several bracket pairs is
  // joined, so "<x@y> <z>" gives "x@yz". Parameters after the path are ignored, and blanks inside
  // the recipient's brackets are trimmed.
  const struct {
    const char* name;
    std::string mail;
    std::string rcpt;
    std::string sender;
    std::string recipient;
  } cases[] = {
      {"angle brackets, recipient lower-cased", "FROM:<Boss@Example.COM>", "TO:<Fax@Example.COM>",
       "Boss@Example.COM", "fax@example.com"},
      {"bare recipient after TO:", "FROM:<a@b>", "TO: bare@example.com ", "a@b", "bare@example.com"},
      {"bare recipient after to without colon", "FROM:<a@b>", "to  bare@example.com", "a@b",
       "bare@example.com"},
      {"bare sender is empty", "FROM: boss@example.com", "TO:<c@d>", "", "c@d"},
      {"several brackets are joined", "FROM:<a@b>", "TO:<x@y> <z>", "a@b", "x@yz"},
      {"parameters after the path", "FROM:<a@b> SIZE=100", "TO:<c@d> NOTIFY=NEVER", "a@b", "c@d"},
      {"blanks inside brackets trimmed for recipients", "FROM:<a@b>", "TO:< C@D >", "a@b", "c@d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = NewSession();
    EXPECT_EQ(session->ProcessLine("MAIL " + c.mail), k250);
    EXPECT_EQ(session->ProcessLine("RCPT " + c.rcpt), k250);
    EXPECT_EQ(session->Sender(), c.sender);
    ASSERT_EQ(session->Recipients().size(), 1u);
    EXPECT_EQ(session->Recipients()[0], c.recipient);
  }
}

// Leading blanks are skipped, a tab separates like a blank, the verb is lower-cased, and an empty
// line gives an empty verb and argument.
TEST(CommandLineTest, SplitsVerbAndArgument) {
  const struct {
    std::string line, verb, argument;
  } cases[] = {
      {"MAIL FROM:<a@b>", "mail", "FROM:<a@b>"},
      {"  Rcpt   TO:<c@d>", "rcpt", "TO:<c@d>"},
      {"QUIT", "quit", ""},
      {"AUTH\tLOGIN", "auth", "LOGIN"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLine split = SplitCommandLine(c.line);
    EXPECT_EQ(split.verb, c.verb);
    EXPECT_EQ(split.argument, c.argument);
  }
}

// The challenge is the reply minus its 4-byte "334 " prefix and 2-byte CR LF. For example, a
// 20-byte reply yields substr(4, 14), which is then Base64-decoded.
std::string CramAnswer(const std::string& reply334, const std::string& user,
                       const std::string& password) {
  std::string challenge = Base64Decode(reply334.substr(4, reply334.size() - 6));
  // The answer is the user name, a blank and the lower-case hex HMAC-MD5 of the challenge keyed
  // with the password, all Base64-encoded.
  return Base64Encode(user + " " + HexLower(HmacMd5(challenge, password)));
}

// An unknown user gets the same 535 as a wrong password. In every case the session goes on and
// answers NOOP, and Authenticated() is true only after 235.
TEST_F(SmtpSessionTest, CramMd5Logon) {
  const struct {
    const char* name;
    std::string user, password, reply;
  } cases[] = {
      {"right password", "localuser", "faxsecret", k235},
      {"password with a blank", "anna", "p w", k235},
      {"wrong password", "localuser", "faxsecreT", k535},
      {"unknown user", "nobody", "faxsecret", k535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = NewSession();
    std::string challenge = session->ProcessLine("AUTH CRAM-MD5");
    // rfind with position 0 only matches at the start, so this checks that the reply begins with
    // "334 ".
    ASSERT_EQ(challenge.rfind("334 ", 0), 0u);
    EXPECT_EQ(session->ProcessLine(CramAnswer(challenge, c.user, c.password)), c.reply);
    EXPECT_EQ(session->Authenticated(), c.reply == k235);
    EXPECT_EQ(session->ProcessLine("NOOP"), "250\r\n");
  }
}

// The mechanism objects are shared; two sessions logging on at once must
// each keep their own challenge.
TEST_F(SmtpSessionTest, InterleavedCramMd5LogonsDoNotDisturbEachOther) {
  auto first = NewSession();
  auto second = NewSession();
  std::string challenge1 = first->ProcessLine("AUTH CRAM-MD5");
  std::string challenge2 = second->ProcessLine("AUTH CRAM-MD5");
  // The two challenges must differ; otherwise answering in reverse order below could pass even if
  // the challenge were shared.
  ASSERT_NE(challenge1, challenge2);
  EXPECT_EQ(second->ProcessLine(CramAnswer(challenge2, "anna", "p w")), k235);
  EXPECT_EQ(first->ProcessLine(CramAnswer(challenge1, "localuser", "faxsecret")), k235);
}

// Without a user directory, AUTH LOGIN is treated as an unknown mechanism, and the session keeps
// working.
TEST_F(SmtpSessionTest, SessionWithoutUserDirectoryRefusesAuth) {
  SmtpProxySession base;
  EXPECT_EQ(base.ProcessLine("AUTH LOGIN"), k504Auth);
  EXPECT_EQ(base.ProcessLine("NOOP"), "250\r\n");
}

// The first message checks unstuffing: "..leading dot" becomes ".leading dot", ".." becomes "."
// and "..." becomes "..". The second DATA reuses the envelope without a new MAIL.
TEST_F(SmtpSessionTest, StoresMessagesUnstuffedOneFileEach) {
  const std::string wire =
      "EHLO client\r\nMAIL FROM:<a@b>\r\nRCPT TO:<fax@example.com>\r\nDATA\r\n"
      "Subject: first\r\n\r\n..leading dot\r\n..\r\n...\r\nend\r\n.\r\n"
      "DATA\r\nSubject: second\r\n\r\nbody\r\n.\r\nQUIT\r\n";
  // The first pass feeds the whole wire in one piece, and the second feeds it one byte at a time.
  for (std::size_t piece : {wire.size(), std::size_t(1)}) {
    SCOPED_TRACE(piece);
    TempDir spool;
    SmtpServerSession session(spool.Path(), &kUsers);
    std::string replies = TrickleBytes(session, wire, piece);
    std::string plain = testing_support::WithoutMailIds(replies);
    // Only the last three replies are compared exactly. The earlier ones are covered by the
    // queued-id check below.
    EXPECT_EQ(plain.substr(plain.size() - (k354 + k250Queued + k221).size()), k354 + k250Queued + k221);
    std::vector<std::string> files = TempDir::FilesEndingIn(spool.Path() + "/Incomming", "");
    ASSERT_EQ(files.size(), 2u);
    // Each 250 names the spool file the mail became: "fax_<id>.eml".
    std::vector<std::string> named;
    // Each match captures the id, and the sorted list of names built from the ids must equal the
    // sorted file list.
    static const std::regex queued("queued as ([0-9A-Za-z]+)\r\n");
    for (std::sregex_iterator it(replies.begin(), replies.end(), queued), end; it != end; ++it)
      named.push_back("fax_" + (*it)[1].str() + ".eml");
    std::sort(named.begin(), named.end());
    std::vector<std::string> sortedFiles = files;
    std::sort(sortedFiles.begin(), sortedFiles.end());
    EXPECT_EQ(named, sortedFiles);
    std::vector<std::string> texts;
    for (const std::string& name : files) {
      EXPECT_EQ(name.rfind("fax_", 0), 0u) << name;
      EXPECT_EQ(name.substr(name.size() - 4), ".eml") << name;
      std::string text;
      EXPECT_FALSE(sys::ReadWholeFile(spool.Path() + "/Incomming/" + name, text));
      texts.push_back(text);
    }
    // After sorting, "Subject: first" comes before "Subject: second" because 'f' sorts before 's'.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts[0], "Subject: first\r\n\r\n.leading dot\r\n.\r\n..\r\nend\r\n");
    EXPECT_EQ(texts[1], "Subject: second\r\n\r\nbody\r\n");
  }
}

// Lines of an LF-only client are stored apart, each ending in CR LF; only
// CR LF "." CR LF ends the message, whichever way the lines were ended.
TEST_F(SmtpSessionTest, BareLfInsideDataEndsALine) {
  const struct {
    const char* name;
    std::string text;    // between DATA's CR LF and the end of the message
    std::string stored;
  } cases[] = {
      {"LF-only lines", "Subject: lf\nline one\nline two\r\n.\r\n",
       "Subject: lf\r\nline one\r\nline two\r\n"},
      {"LF-only blank line between header and body", "Subject: x\n\nbody\r\n.\r\n",
       "Subject: x\r\n\r\nbody\r\n"},
      {"mixed endings", "a\r\nb\nc\r\n.\r\n", "a\r\nb\r\nc\r\n"},
      {"dot after bare LF stays text", "a\n.\nb\r\n.\r\n", "a\r\n.\r\nb\r\n"},
      {"stuffed dot after bare LF", "a\n..x\r\n.\r\n", "a\r\n.x\r\n"},
  };
  for (const auto& c : cases) {
    // A piece size of 4096 is longer than each wire here, so the whole wire goes in one Feed; size
    // 1 splits every line ending across calls.
    for (std::size_t piece : {std::size_t(4096), std::size_t(1)}) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      TempDir spool;
      SmtpServerSession session(spool.Path(), &kUsers);
      std::string replies =
          TrickleBytes(session, "MAIL FROM:<a@b>\r\nDATA\r\n" + c.text + "QUIT\r\n", piece);
      EXPECT_EQ(testing_support::WithoutMailIds(replies), k250 + k354 + k250Queued + k221);
      std::vector<std::string> files = TempDir::FilesEndingIn(spool.Path() + "/Incomming", ".eml");
      ASSERT_EQ(files.size(), 1u);
      std::string text;
      sys::ReadWholeFile(spool.Path() + "/Incomming/" + files[0], text);
      EXPECT_EQ(text, c.stored);
    }
  }
}

// The text goes to disk as it arrives (memory per connection stays small
// whatever the mail's size); a mail whose "." never came leaves nothing.
TEST_F(SmtpSessionTest, MessageTextIsWrittenAsItArrives) {
  // Each line is stored as 1000 bytes plus CR LF, which is 1002 bytes.
  const std::string line(1000, 'x');
  const struct {
    const char* name;
    // An empty end sends nothing more, so the session is destroyed in the middle of DATA.
    std::string end;           // sent after 300 lines of text
    std::size_t emlFiles;
  } cases[] = {{"completed", ".", 1}, {"quit inside data", "QUIT", 0}, {"rset never comes", "", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir spool;
    {
      SmtpServerSession session(spool.Path(), &kUsers);
      session.ProcessLine("MAIL FROM:<a@b>");
      session.ProcessLine("DATA");
      for (int i = 0; i < 300; ++i) session.ProcessLine(line);
      std::vector<std::string> partial = TempDir::FilesEndingIn(spool.Path() + "/Incomming", ".tmp");
      ASSERT_EQ(partial.size(), 1u);
      EXPECT_EQ(TempDir::FilesEndingIn(spool.Path() + "/Incomming", ".eml").size(), 0u);
      std::string sofar;
      sys::ReadWholeFile(spool.Path() + "/Incomming/" + partial[0], sofar);
      // Of the 300 lines (300600 bytes), at least 200 lines' worth must already be in the .tmp
      // file before the message ends.
      EXPECT_GE(sofar.size(), 200u * 1002) << "most of the text is on disk already";
      if (!c.end.empty()) session.ProcessLine(c.end);
    }  // the connection ends
    // The session is destroyed at the closing brace. Only the completed mail becomes an .eml file,
    // and no case may leave a .tmp behind.
    EXPECT_EQ(TempDir::FilesEndingIn(spool.Path() + "/Incomming", ".eml").size(), c.emlFiles);
    EXPECT_EQ(TempDir::FilesEndingIn(spool.Path() + "/Incomming", ".tmp").size(), 0u);
  }
}

// With RequireAuth, mail is taken only from a logged-on fax user and only in
// that user's own name, on the envelope and in From.
TEST_F(SmtpSessionTest, RequireAuthTakesMailOnlyInTheUsersOwnName) {
  const std::string k530 = "530 Authentication required\r\n";
  const std::string k550 = "550 Requested action not taken: mailbox unavailable\r\n";
  const std::vector<Exchange> logon = {{"AUTH LOGIN " + Base64Encode("anna"), "334 UGFzc3dvcmQ6\r\n"},
                                       {Base64Encode("p w"), k235}};
  // The helper prepends the successful AUTH LOGIN for anna to the given steps.
  auto with = [&](std::vector<Exchange> steps) {
    std::vector<Exchange> script = logon;
    script.insert(script.end(), steps.begin(), steps.end());
    return script;
  };
  // In these cases the envelope sender and the From header both compare with AddressOf("anna")
  // regardless of case. A "From:" after the blank line is body text and does not count. A folded
  // From is read together with its continuation line. A missing From fails with 550 at ".", while
  // a trailing comment is allowed.
  const struct {
    const char* name;
    std::vector<Exchange> script;
    std::size_t stored;
  } cases[] = {
      {"mail before auth", {{"MAIL FROM:<anna@example.org>", k530}, {"RCPT TO:<fax@x>", k503}}, 0},
      {"failed auth is no auth",
       {{"AUTH LOGIN " + Base64Encode("anna"), "334 UGFzc3dvcmQ6\r\n"},
        {Base64Encode("wrong"), k535},
        {"MAIL FROM:<anna@example.org>", k530}},
       0},
      {"someone else's envelope sender", with({{"MAIL FROM:<boss@example.org>", k550}, {"DATA", k503}}), 0},
      {"empty envelope sender", with({{"MAIL FROM:<>", k550}}), 0},
      {"own address in another case",
       with({{"MAIL FROM:<ANNA@example.org>", k250}, {"DATA", k354},
             {"From: Anna <anna@EXAMPLE.org>", ""}, {"", ""}, {"body", ""}, {".", k250Queued}}),
       1},
      {"someone else in From",
       with({{"MAIL FROM:<anna@example.org>", k250}, {"DATA", k354},
             {"From: Boss <boss@example.org>", ""}, {"", ""}, {"From: anna@example.org", ""}, {".", k550}}),
       0},
      {"folded From of someone else",
       with({{"MAIL FROM:<anna@example.org>", k250}, {"DATA", k354},
             {"Subject: x", ""}, {"From:", ""}, {" boss@example.org (Anna)", ""}, {"", ""}, {".", k550}}),
       0},
      {"no From at all", with({{"MAIL FROM:<anna@example.org>", k250}, {"DATA", k354}, {"x", ""}, {".", k550}}), 0},
      {"bare own From with a comment",
       with({{"MAIL FROM:<anna@example.org>", k250}, {"DATA", k354},
             {"from: anna@example.org (Anna)", ""}, {"", ""}, {".", k250Queued}}),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on a fresh spool both line by line and trickled, and checks the stored count
    // after each run.
    for (bool trickled : {false, true}) {
      TempDir spool;
      SmtpServerSession session(spool.Path(), &kUsers);
      session.SetRequireAuth(true);
      if (trickled) {
        EXPECT_EQ(testing_support::WithoutMailIds(TrickleBytes(session, testing_support::WireBytes(c.script))),
                  testing_support::AllReplies(c.script));
      } else {
        testing_support::ExpectReplies(session, c.script);
      }
      EXPECT_EQ(TempDir::FilesEndingIn(spool.Path() + "/Incomming", ".eml").size(), c.stored);
      EXPECT_EQ(TempDir::FilesEndingIn(spool.Path() + "/Incomming", ".tmp").size(), 0u);
    }
  }
}

TEST_F(SmtpSessionTest, NulBytesAreKept) {
  auto session = NewSession();
  // The std::string length constructor is needed because a plain literal would stop at the NUL
  // byte.
  std::string wire = "MAIL FROM:<a@b>\r\nDATA\r\n" + std::string("A\0B", 3) + "\r\n.\r\n";
  TrickleBytes(*session, wire);
  ASSERT_EQ(SpoolFiles().size(), 1u);
  // The stored file must be all five bytes, with the NUL kept in the middle.
  EXPECT_EQ(SpoolText(SpoolFiles()[0]), std::string("A\0B\r\n", 5));
}

// The write must succeed (false, as with ReadWholeFile), so "root" becomes a plain file that the
// sessions then use as their spool root.
TEST_F(SmtpSessionTest, UnwritableSpoolAnswers451AndLeavesNoMail) {
  // The spool root is a plain file, so "Incomming" cannot be created.
  ASSERT_FALSE(sys::WriteFileAtomically(spool_ / "root", "not a directory"));
  SmtpServerSession session(spool_ / "root", &kUsers);
  ExpectScriptBothWays(
      [&] { return std::make_unique<SmtpServerSession>(spool_ / "root", &kUsers); },
      {{"MAIL FROM:<a@b>", k250},
       {"DATA", k354},
       {"Subject: x", ""},
       {".", "451 Requested action aborted: error in processing\r\n"},
       {"DATA", k354},
       {".", "451 Requested action aborted: error in processing\r\n"}});
  // Only the spool root is searched, and no .eml may appear there.
  EXPECT_TRUE(TempDir::FilesEndingIn(spool_.Path(), ".eml").empty());
}

// Three 60-byte lines (186 bytes with CR LF) exceed the 100-byte limit. After the 552, a second
// DATA in the same transaction is taken.
TEST_F(SmtpSessionTest, OversizedMessageGets552AndSessionGoesOn) {
  SmtpLimits limits;
  limits.maxMessageBytes = 100;
  const std::string line60(60, 'x');
  ExpectScriptBothWays(Factory(limits),
                       {{"MAIL FROM:<a@b>", k250},
                        {"DATA", k354},
                        {line60, ""},
                        {line60, ""},
                        {line60, ""},
                        {".", "552 Requested mail action aborted: exceeded storage allocation\r\n"},
                        {"DATA", k354},
                        {line60, ""},
                        {".", k250Queued}});
  // Only the small message of each run was stored, and it whole.
  ASSERT_EQ(SpoolFiles().size(), 2u);
  // There are two files because both runs of the script share spool_. Each file holds only the
  // 62-byte message.
  for (const std::string& name : SpoolFiles()) EXPECT_EQ(SpoolText(name), line60 + "\r\n");
}

// "12345678" plus CR LF is exactly 10 bytes, so a message equal to maxMessageBytes is accepted.
TEST_F(SmtpSessionTest, MessageExactlyAtTheLimitIsTaken) {
  SmtpLimits limits;
  limits.maxMessageBytes = 10;
  ExpectScriptBothWays(Factory(limits), {{"MAIL FROM:<a@b>", k250},
                                         {"DATA", k354},
                                         {"12345678", ""},
                                         {".", k250Queued}});
}

// The third recipient is refused. RSET clears the count, and a new MAIL after the delivered mail
// starts counting again from zero.
TEST_F(SmtpSessionTest, RecipientsBeyondTheLimitGet452) {
  SmtpLimits limits;
  limits.maxRecipients = 2;
  ExpectScriptBothWays(
      Factory(limits),
      {{"MAIL FROM:<a@b>", k250},
       {"RCPT TO:<1@x>", k250},
       {"RCPT TO:<2@x>", k250},
       {"RCPT TO:<3@x>", "452 Requested action not taken: insufficient system storage\r\n"},
       {"RSET", k250},
       {"MAIL FROM:<a@b>", k250},
       {"RCPT TO:<3@x>", k250},
       {"RCPT TO:<4@x>", k250},
       {"DATA", k354},
       {".", k250Queued},
       {"MAIL FROM:<a@b>", k250},
       {"RCPT TO:<5@x>", k250},
       {"RCPT TO:<6@x>", k250}});
}

TEST_F(SmtpSessionTest, MailStartsAFreshRecipientList) {
  auto session = NewSession();
  testing_support::ExpectReplies(*session, {{"MAIL FROM:<a@b>", k250},
                                            {"RCPT TO:<1@x>", k250},
                                            {"DATA", k354},
                                            {".", k250Queued},
                                            {"DATA", k354},
                                            {".", k250Queued}});
  // The recipients stay after a completed DATA and are cleared only by the next MAIL.
  EXPECT_EQ(session->Recipients(), std::vector<std::string>{"1@x"});
  session->ProcessLine("MAIL FROM:<c@d>");
  EXPECT_TRUE(session->Recipients().empty());
  EXPECT_EQ(session->Sender(), "c@d");
}

// SMTP smuggling: a "." line reached through a bare CR or LF is text, so the
// second MAIL inside the message cannot start a mail of its own.
TEST_F(SmtpSessionTest, SmugglingEndingsYieldExactlyOneMessage) {
  // None of these endings contains CR LF "." CR LF right after "first", so the message runs on to
  // the final "\r\n.\r\n". The MAIL, RCPT and DATA lines in between stay message text.
  const std::string endings[] = {"\n.\n",   "\n.\r\n", "\r.\r\n", "\r\n.\r", "\r.\n",
                                 "\r\n.\n", "\n.\r",   "\r\n\n.\r\n", "\r\n.\n\r\n"};
  for (const std::string& ending : endings) {
    for (std::size_t piece : {std::size_t(4096), std::size_t(1)}) {
      SCOPED_TRACE(testing::PrintToString(ending) + " piece " + std::to_string(piece));
      TempDir spool;
      SmtpServerSession session(spool.Path(), &kUsers);
      std::string wire = "EHLO relay\r\nMAIL FROM:<user@example.com>\r\nRCPT TO:<fax@example.com>\r\n"
                         "DATA\r\nFrom: user@example.com\r\n\r\nfirst" + ending +
                         "MAIL FROM:<boss@example.com>\r\nRCPT TO:<fax@example.com>\r\nDATA\r\n"
                         "From: boss@example.com\r\n\r\nsmuggled\r\n.\r\nQUIT\r\n";
      TrickleBytes(session, wire, piece);
      std::vector<std::string> files = TempDir::FilesEndingIn(spool.Path() + "/Incomming", ".eml");
      // Exactly one .eml file must exist, and it must start with the first From header and also
      // hold the "smuggled" text, so both parts form one message.
      ASSERT_EQ(files.size(), 1u);
      std::string text;
      sys::ReadWholeFile(spool.Path() + "/Incomming/" + files[0], text);
      EXPECT_EQ(text.rfind("From: user@example.com\r\n", 0), 0u);
      EXPECT_NE(text.find("smuggled"), std::string::npos);
    }
  }
}

}  // namespace
