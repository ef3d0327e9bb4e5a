// The dispatcher from spool mail to print calls: which numbers, which files,
// which cover page, in which order, and what the user is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <map>
#include <optional>
#include <stdexcept>

#include "gateway/dispatch/ExtensionList.h"
#include "gateway/dispatch/FaxDispatcher.h"
#include "gateway/dispatch/FritzPrinterControl.h"
#include "gateway/import/CFaxResponses.h"
#include "gateway/import/VOdediVuraza.h"
#include "gateway/shell/GatewaySettings.h"
#include "mail/Pop3Peer.h"
#include "mail/CMailMessage.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MessageStore.h"
#include "platform/mapi/MsgFile.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropTags.h"
#include "platform/registry/RegistryKey.h"
#include "platform/print/BuiltinQueue.h"
#include "platform/sys/AtomicFile.h"
#include "support/MimeParamCases.h"

namespace fs = std::filesystem;
using dispatch::FaxDispatcher;

namespace {

// One print the RecordingDriver accepted, with everything captured at the moment of printing,
// because the working files are gone once the jobs are submitted.
struct PrintCall {
  std::string path;
  std::string coverPage;
  std::string handedNumber;  // the hand-over value of the document at print time
  std::string content;       // the file as the driver saw it
  std::string coverContent;  // the cover page file as the driver saw it
  unsigned directoryMode = 0;            // of the working directory, at print time
  std::vector<std::string> directoryFiles;  // beside the file, at print time
};

// How the driver answers for one extension instead of printing.
struct DriverAnswer {
  int result = dispatch::kPrinted;
  std::string reason;
  // Handed to Failed as its third argument. In the "converter missing" case, this flag makes the
  // reason reach the administrator notice as well.
  bool forAdministrator = false;
  // Makes Print throw a runtime_error instead of answering. The failing-mail test expects the
  // dispatcher to move such a mail to Failed.
  bool throws = false;
};

// A driver that accepts the extensions it is given and records what it printed.
class RecordingDriver : public dispatch::PrintDriver {
 public:
  // calls is held by reference. Both fixture drivers write into the same list, so calls_ keeps
  // their prints in order across drivers.
  RecordingDriver(std::string name, std::vector<std::string> extensions, std::vector<PrintCall>& calls)
      : name_(std::move(name)), extensions_(std::move(extensions)), calls_(calls) {}
  std::string Name() const override { return name_; }
  // A case-sensitive suffix match against each configured extension. A path shorter than an
  // extension never matches it.
  bool CanPrint(const std::string& path) const override {
    return std::any_of(extensions_.begin(), extensions_.end(),
                       [&](const std::string& e) { return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0; });
  }
  bool IsAvailable() const override { return true; }
  int Print(const std::string&, const std::string& path, const std::string& coverPage) override {
    // A scripted answer for an extension the path ends with replaces printing. std::map orders its
    // keys, so when suffixes overlap, the first key in sort order wins.
    for (const auto& [extension, answer] : answers) {
      if (!path.ends_with(extension)) continue;
      if (answer.throws) throw std::runtime_error("driver broke on " + extension);
      return Failed(answer.result, answer.reason, answer.forAdministrator);
    }
    // The hand-over number is read first, from the registry value stored under this document's
    // name at the time of printing.
    PrintCall call{path, coverPage, HandedNumber(path), {}};
    sys::ReadWholeFile(path, call.content);
    if (!coverPage.empty()) sys::ReadWholeFile(coverPage, call.coverContent);
    fs::path directory = fs::path(path).parent_path();
    // Only the permission bits are kept, so the tests can compare the mode with 0700.
    call.directoryMode = static_cast<unsigned>(fs::status(directory).permissions() & fs::perms::all);
    // Lists the directory at print time, to show that inline images lie beside the document.
    for (const auto& entry : fs::directory_iterator(directory)) call.directoryFiles.push_back(entry.path().filename());
    calls_.push_back(call);
    return Done();
  }
  std::map<std::string, DriverAnswer> answers;
  static std::string HandedNumber(const std::string& path) {
    reg::RegistryKey key;
    if (reg::RegistryKey::Open(reg::Hive::kCurrentUser, "Software\\VB and VBA Program Settings\\FRITZ!FAX\\PRINT",
                               key) != reg::Status::kOk)
      return "<no key>";
    std::string number = "<none>";
    key.QueryString(dispatch::DocumentNameFor(path, Settings().extensions.Get()), number);
    return number;
  }

 private:
  std::string name_;
  std::vector<std::string> extensions_;
  std::vector<PrintCall>& calls_;
};

// A fresh home under /tmp, environment variables pointed into it, fixed settings, and two
// recording drivers. The dispatcher is wired to lambdas that capture activity, notices, status
// lines and time.
class FaxDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dispatchXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    home_ = tmpl;
    // Each variable's old value, or its absence, is saved before the variable is pointed at home_,
    // so TearDown can restore or unset it.
    for (const char* var : kIsolatedVariables) {
      const char* value = std::getenv(var);
      savedEnvironment_.emplace_back(var, value ? std::optional<std::string>(value) : std::nullopt);
      ::setenv(var, home_.c_str(), 1);
    }
    GatewaySettings& s = Settings();
    s.spoolDirectory.Set(home_ + "/spool");
    // Anna has the cover page "fax" and bert has none. Both are allowed senders.
    s.faxUsers.Set({"anna@example.com: :fax:anna:pw:0", "bert@example.com: : :bert:pw:0"});
    s.allRecipients = 0;
    // With allExtensions off, only .doc, .xls and .pdf attachments pass, and .pdf maps to an empty
    // document name.
    s.extensions.Set({".doc:Microsoft Word - %s", ".xls:Microsoft Excel - %s", ".pdf:"});
    s.allExtensions = 0;
    // With +49 and 40 set, "+49 40 2222" is announced as 2222 in NumberSources.
    s.countryCode.Set("+49");
    s.cityCode.Set("40");
    // faxSpoolTime 10 gives the spacing of 12 ticks that ChecksRunIntervalPlusTwoTicksApart
    // expects.
    s.faxSpoolTime = 10;
    s.templateNoAuth.Set("Not allowed\r\nYou may not fax.\r\n");
    // The placeholders let the tests find the mail id, date, number and both lists in the
    // delivered text.
    s.templateNotFaxed.Set("Not faxed: #SUBJECT#\r\nId #MAILID# of #DATE# to #NUMBER#\r\nFaxed:\r\n#FAXED#Not:\r\n#NOTFAXED#");
    fs::create_directories(home_ + "/frontpage");
    // Both cover pages hold a #text# field. The cover page tests fill them or replace them.
    for (const char* page : {"fax", "Kunde"}) std::ofstream(home_ + "/frontpage/" + page + ".rtf") << "{\\rtf1 #text#}";
    control_ = std::make_unique<dispatch::FritzPrinterControl>(Settings(), home_ + "/frontpage");
    std::string error;
    // The queue is backed by home_/faxqueue.dat, the file later tests make unwritable or reload.
    queue_.Load(home_ + "/faxqueue.dat", error);
    dispatch::DispatcherEnvironment env;
    env.settings = &s;
    env.faxQueue = &queue_;
    // Text is asked before Shell. The driver order checked in
    // HtmlAlternativeWinsAndTextFileIsDeleted relies on this.
    env.drivers = {&textDriver_, &shellDriver_};
    env.printerControl = control_.get();
    env.notifier = &mailer_;
    env.messages.activity = [this](const std::string& line) { activity_.push_back(line); };
    env.messages.notice = [this](const std::string& line) { notices_.push_back(line); };
    // An empty printerTrouble_ means no trouble. Any text holds the mails in the spool, as
    // APassingCauseKeepsTheMailsWithOneNotice shows.
    env.printerTrouble = [this](const std::string&) { return printerTrouble_; };
    env.statusLine = [this] { return status_; };
    env.setStatusLine = [this](const std::string& text) { status_ = text; statusHistory_.push_back(text); };
    // Each call advances the clock by 7 from 1000, giving 1007, 1014 and so on, so time moves only
    // when the dispatcher asks for it.
    env.tickCount = [this] { return tick_ += 7; };
    // Two levels down, so "../../x" from a working directory stays inside home_.
    env.temporaryRoot = home_ + "/tmp/work";
    fs::create_directories(env.temporaryRoot);
    // A copy is kept, so tests can build further dispatchers from the same wiring with other
    // drivers or another language.
    env_ = env;
    dispatcher_ = std::make_unique<FaxDispatcher>(env);
    dispatcher_->Prepare();
  }
  // The next test in this process must not find TMPDIR pointing into a
  // removed directory.
  void TearDown() override {
    // Restores each variable saved in SetUp, and unsets those that were absent, before home_ is
    // removed.
    for (const auto& [var, value] : savedEnvironment_) {
      if (value) ::setenv(var, value->c_str(), 1); else ::unsetenv(var);
    }
    fs::remove_all(home_);
  }
  static constexpr const char* kIsolatedVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                                                       "TMPDIR"};
  std::vector<std::pair<const char*, std::optional<std::string>>> savedEnvironment_;

  // Processes a mail for printer FRITZfax. Tests that check the mail id call ProcessMail with a
  // third argument instead.
  void Process(const std::string& mail) { dispatcher_->ProcessMail(mail, "FRITZfax"); }
  bool Saw(const std::string& line) const { return std::find(activity_.begin(), activity_.end(), line) != activity_.end(); }
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : activity_)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  std::string home_;
  std::vector<PrintCall> calls_;
  // Both drivers share calls_. Text takes .txt and .rtf, and Shell takes .pdf, .html, .doc and
  // .png.
  RecordingDriver textDriver_{"Text", {".txt", ".rtf"}, calls_};
  RecordingDriver shellDriver_{"Shell", {".pdf", ".html", ".doc", ".png"}, calls_};
  CFaxResponses queue_;
  std::unique_ptr<dispatch::FritzPrinterControl> control_;
  // The notifier. Tests read the last mail it wrote through LastDeliveredFile.
  VOdediVuraza mailer_{Settings(), {}};
  std::unique_ptr<FaxDispatcher> dispatcher_;
  dispatch::DispatcherEnvironment env_;
  std::vector<std::string> activity_;
  std::vector<std::string> statusHistory_;
  std::vector<std::string> notices_;
  std::string printerTrouble_;
  std::string status_ = "Status";
  uint32_t tick_ = 1000;
};

// A single-part text mail from Anna, with the given headers placed before the MIME headers; the
// body defaults to one line.
std::string PlainMail(const std::string& headers, const std::string& body = "Hello fax\r\n") {
  return "From: Anna <anna@example.com>\r\n" + headers + "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// Each case checks the announced numbers and the number handed to the driver. With two X-Faxrecip
// headers, both are announced but only the first is handed over. An X-Faxrecip without digits
// still beats the To address and yields an empty number, and "Order 040/777" in the subject gives
// 040777.
TEST_F(FaxDispatcherTest, NumberSources) {
  struct Case {
    std::string name;
    std::string headers;
    std::vector<std::string> announced;
    std::string handed;
  } cases[] = {
      {"two x-faxrecip headers", "To: 555@fax.local\r\nX-Faxrecip: 0401111\r\nX-FAXRECIP: +49 40 2222\r\n",
       {"Sending fax to 0401111", "Sending fax to 2222"}, "0401111"},
      {"x-faxrecip without digits", "To: 555@fax.local\r\nX-Faxrecip: nobody\r\n", {"Sending fax to "}, ""},
      {"number from To", "To: 0401234@fax.local\r\nSubject: Offer 99\r\n", {"Sending fax to 0401234"}, "0401234"},
      {"number from subject", "To: fax@fax.local\r\nSubject: Order 040/777\r\n", {"Sending fax to 040777"}, "040777"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    activity_.clear();
    calls_.clear();
    Process(PlainMail(c.headers));
    EXPECT_EQ("Mail From: anna@example.com", activity_.at(0));
    EXPECT_EQ(c.announced, Lines("Sending fax to"));
    ASSERT_EQ(1u, calls_.size());
    EXPECT_EQ(c.handed, calls_[0].handedNumber);
    EXPECT_EQ("Hello fax\r\n", calls_[0].content);
  }
}

// With mail id QX12, nothing is printed, and the sender gets the not-faxed template filled with
// the id, the date and an empty number.
TEST_F(FaxDispatcherTest, MailWithoutNumberPrintsNothingAndTheSenderIsTold) {
  dispatcher_->ProcessMail(PlainMail("To: fax@fax.local\r\nSubject: hello\r\nDate: Mon, 7 Dec 2026 10:00:00 +0100\r\n"),
                           "FRITZfax", "QX12");
  EXPECT_EQ((std::vector<std::string>{"Mail From: anna@example.com", "No fax number in mail QX12",
                                      "Telling anna@example.com what was not faxed"}),
            activity_);
  EXPECT_TRUE(calls_.empty());
  std::string text;
  ASSERT_FALSE(sys::ReadWholeFile(mailer_.LastDeliveredFile(), text));
  EXPECT_NE(std::string::npos, text.find("Id QX12 of Mon, 7 Dec 2026 10:00:00 +0100 to \r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("  - the whole message: no fax number was found")) << text;
}

TEST_F(FaxDispatcherTest, AMailWithNothingPrintableIsNotLostSilently) {
  // A body tag with attributes counts as no visible text, and there is no plain alternative.
  dispatcher_->ProcessMail("From: anna@example.com\r\nTo: 0401234@fax.local\r\nSubject: Leer\r\n"
                           "Content-Type: text/html\r\n\r\n<html><body class=\"x\">Hallo</body></html>\r\n",
                           "FRITZfax", "E1");
  EXPECT_TRUE(calls_.empty());
  std::string text;
  ASSERT_FALSE(sys::ReadWholeFile(mailer_.LastDeliveredFile(), text));
  EXPECT_NE(std::string::npos, text.find("Faxed:\r\n  - nothing\r\nNot:\r\n  - the whole message: it holds nothing"))
      << text;
}

// In multipart/alternative, the HTML part is chosen. The text part is still written and offered to
// every driver, then reported as not printable.
TEST_F(FaxDispatcherTest, HtmlAlternativeWinsAndTextFileIsDeleted) {
  Process("From: anna@example.com\r\nTo: 0401234@fax.local\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
          "--b\r\nContent-Type: text/plain\r\n\r\nplain body\r\n--b\r\nContent-Type: text/html\r\n\r\n"
          "<html><body>html body</body></html>\r\n--b--\r\n");
  ASSERT_EQ(1u, calls_.size());
  EXPECT_NE(std::string::npos, calls_[0].path.find(".html"));
  auto cannot = Lines("Can not print ");
  ASSERT_EQ(1u, cannot.size());
  EXPECT_NE(std::string::npos, cannot[0].find(".txt"));
  // The deleted text file passes every driver before the HTML file is printed.
  auto firstDriver = std::find(activity_.begin(), activity_.end(), "Driver: Text");
  ASSERT_NE(activity_.end(), firstDriver);
  std::vector<std::string> printing(firstDriver, activity_.end());
  // Each file is offered to Text and then to Shell. The text file ends with "Can not print", and
  // the HTML file ends with the line saying Shell can print it.
  EXPECT_EQ((std::vector<std::string>{"Driver: Text", "Driver: Shell", cannot[0], "Driver: Text", "Driver: Shell",
                                      " driver can print"}),
            printing);
}

// An HTML part whose body tag has attributes counts as holding no visible text. The plain
// alternative is printed, and the HTML file is the one reported as not printable.
TEST_F(FaxDispatcherTest, HtmlWithoutLiteralBodyTagFallsBackToText) {
  Process("From: anna@example.com\r\nTo: 0401234@fax.local\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
          "--b\r\nContent-Type: text/plain\r\n\r\nplain body\r\n--b\r\nContent-Type: text/html\r\n\r\n"
          "<html><body bgcolor=white>html body</body></html>\r\n--b--\r\n");
  ASSERT_EQ(1u, calls_.size());
  EXPECT_EQ("plain body", calls_[0].content.substr(0, 10));
  auto cannot = Lines("Can not print ");
  ASSERT_EQ(1u, cannot.size());
  EXPECT_NE(std::string::npos, cannot[0].find(".html"));
}

// Inline image logo1 is saved as cid_logo1 beside the HTML, and the HTML refers to that name. A
// Content-ID and an attachment file name that climb out with "../.." must not create a file named
// x anywhere under home_.
TEST_F(FaxDispatcherTest, InlineImageIsSavedAsCidFileInsideTheWorkDirectory) {
  Process("From: anna@example.com\r\nTo: 0401234@fax.local\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
          "--r\r\nContent-Type: text/html\r\n\r\n<html><body><img src=\"cid:logo1\">Hi</body></html>\r\n"
          "--r\r\nContent-Type: image/png\r\nContent-ID: logo1\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0K\r\n"
          "--r\r\nContent-Type: image/png\r\nContent-ID: ../../x\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0K\r\n"
          "--r\r\nContent-Type: application/pdf; name=\"a.b/../../x.pdf\"\r\nContent-Disposition: attachment; "
          "filename=\"a.b/../../x.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0x\r\n--r--\r\n");
  std::string dir = dispatcher_->LastWorkDirectory();
  ASSERT_FALSE(calls_.empty());
  dir = fs::path(calls_[0].path).parent_path().string();
  // The work directory is open to its owner only.
  EXPECT_EQ(0700u, calls_[0].directoryMode);
  const auto& files = calls_[0].directoryFiles;
  EXPECT_NE(files.end(), std::find(files.begin(), files.end(), "cid_logo1"));
  std::string html;
  for (const auto& call : calls_) {
    if (call.path.find(".html") != std::string::npos) html = call.content;
    // Every file the mail produced stays inside its directory.
    EXPECT_EQ(dir, fs::path(call.path).parent_path().string());
  }
  EXPECT_NE(std::string::npos, html.find("cid_logo1"));
  // The working files go once the jobs are submitted.
  EXPECT_FALSE(fs::exists(dir));
  // Nothing the mail named "../../x" was written anywhere else either.
  for (const auto& entry : fs::recursive_directory_iterator(home_))
    EXPECT_NE("x", entry.path().filename().string()) << "escaped: " << entry.path();
  // The path "../../x", seen from the work directory, stays inside home_ as set up, and is also
  // checked directly.
  EXPECT_FALSE(fs::exists(fs::path(dir).parent_path().parent_path() / "x"));
}

// The subject's first word "kunde" selects Kunde.rtf whatever its case, and only the first printed
// file carries the cover page.
TEST_F(FaxDispatcherTest, CoverPageBySubjectWordGoesWithFirstPrintedFileOnly) {
  Process("From: anna@example.com\r\nTo: 0401234@fax.local\r\nSubject: kunde offer\r\n"
          "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
          "--m\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
          "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=notes.txt\r\n\r\nsecond\r\n--m--\r\n");
  ASSERT_EQ(2u, calls_.size());
  // A copy filled for the mail.
  EXPECT_EQ("cover-Kunde.rtf", fs::path(calls_[0].coverPage).filename());
  EXPECT_EQ("", calls_[1].coverPage);
}

// When the subject's first word names no cover page, the sender's own page applies. "offer kunde"
// shows that a later word does not count, and bert gets Kunde only through the subject.
TEST_F(FaxDispatcherTest, CoverPageOfSenderWhenSubjectNamesNone) {
  struct Case { std::string from; std::string subject; std::string cover; } cases[] = {
      {"anna@example.com", "offer kunde", "fax.rtf"},
      {"ANNA@example.com", "offer", ""},  // allowed, but the cover page search is case-sensitive
      {"bert@example.com", "Kunde", "Kunde.rtf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " / " + c.subject);
    calls_.clear();
    Process("From: " + c.from + "\r\nTo: 0401234@fax.local\r\nSubject: " + c.subject +
            "\r\nContent-Type: text/plain\r\n\r\nbody\r\n");
    ASSERT_EQ(1u, calls_.size());
    EXPECT_EQ(c.cover.empty() ? "" : "cover-" + c.cover, fs::path(calls_[0].coverPage).filename().string());
  }
}

// The .exe is announced and then forbidden, and the .doc is printed. The .msg part, which needs a
// MAPI session here, is discarded with the three activity lines checked below.
TEST_F(FaxDispatcherTest, AttachmentRules) {
  Process("From: anna@example.com\r\nTo: 0401234@fax.local\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
          "--m\r\nContent-Type: application/octet-stream; name=tool.exe\r\nContent-Transfer-Encoding: base64\r\n\r\nTVo=\r\n"
          "--m\r\nContent-Type: application/msword; name=letter.doc\r\nContent-Transfer-Encoding: base64\r\n\r\n0M8R\r\n"
          "--m\r\nContent-Type: application/octet-stream; name=message.msg\r\n\r\nxx\r\n--m--\r\n");
  EXPECT_TRUE(Saw("printing tool.exe"));
  EXPECT_TRUE(Saw("forbidden tool.exe"));
  EXPECT_TRUE(Saw("printing letter.doc"));
  ASSERT_EQ(1u, calls_.size());
  EXPECT_EQ(".doc", calls_[0].path.substr(calls_[0].path.size() - 4));
  EXPECT_EQ("0401234", calls_[0].handedNumber) << "stored under \"Microsoft Word - <file>\"";
  auto discarded = std::find(activity_.begin(), activity_.end(), "Can not delete message because");
  ASSERT_NE(activity_.end(), discarded);
  EXPECT_EQ("no MAPI Session available", *(discarded + 1));
  EXPECT_EQ("Message discarded", *(discarded + 2));
  EXPECT_EQ(1, queue_.Count()) << "the printed attachment is remembered for the outcome mail";
}

TEST_F(FaxDispatcherTest, AttachmentNamesAsMailClientsWriteThem) {
  // The saved file takes the extension of the name Python's email reads; a
  // part without Content-Type is text and printed as such.
  for (const MimeParamCase& c : MimeParamCases()) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    activity_.clear();
    Process(MailWithPart(c.partHeaders));
    const bool text = std::string(c.type) == "text/plain";
    // A named part keeps the last extension of its file name, and a text/plain part is saved as
    // .txt.
    std::string expected = text ? ".txt" : c.fileName.substr(c.fileName.rfind('.'));
    ASSERT_EQ(1u, calls_.size());
    EXPECT_EQ(expected, calls_[0].path.substr(calls_[0].path.size() - expected.size()));
    EXPECT_EQ("%PDF-1.4 test\n", calls_[0].content);
    if (!text) EXPECT_TRUE(Saw("printing " + c.fileName));
    EXPECT_EQ("0401234", calls_[0].handedNumber);
  }
}

// An address missing from faxUsers gets the not-allowed template as a mail of its own. The
// template's first line, "Not allowed", becomes the subject, and the sender is the only recipient.
TEST_F(FaxDispatcherTest, UnknownSenderGetsTheNotAllowedMailAndNothingIsPrinted) {
  Process("From: Eve <eve@example.org>\r\nTo: 0401234@fax.local\r\nContent-Type: text/plain\r\n\r\nbody\r\n");
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(Saw("Sender eve@example.org not allowed to fax"));
  ASSERT_FALSE(mailer_.LastDeliveredFile().empty());
  std::string text;
  ASSERT_FALSE(sys::ReadWholeFile(mailer_.LastDeliveredFile(), text));
  CMailMessage mail;
  mail.Parse(text);
  EXPECT_EQ("Not allowed", mail.subject);
  ASSERT_EQ(1u, mail.recipients.size());
  EXPECT_EQ("eve@example.org", mail.recipients[0].address);
}

// Over 30 ticks, "Checking for faxmail" appears at ticks 2, 14 and 26. That is a first check on
// the second tick, then one every faxSpoolTime plus two ticks: 10 + 2 = 12.
TEST_F(FaxDispatcherTest, ChecksRunIntervalPlusTwoTicksApart) {
  std::vector<int> checks;
  for (int tick = 1; tick <= 30; ++tick) {
    std::size_t before = statusHistory_.size();
    dispatcher_->Tick();
    // Only the first status set during a tick is looked at, so a check is recognised by the text
    // the tick begins with.
    if (statusHistory_.size() > before && statusHistory_[before] == "Checking for faxmail") checks.push_back(tick);
  }
  EXPECT_EQ((std::vector<int>{2, 14, 26}), checks);
}

// Only .eml files in Incomming are taken. A processed mail is removed, so a second check prints
// nothing new, while other files stay.
TEST_F(FaxDispatcherTest, SpoolFilesAreProcessedOnceAndRemoved) {
  std::string inbound = home_ + "/spool/Incomming";
  fs::create_directories(inbound);
  std::ofstream(inbound + "/fax_0001.eml") << PlainMail("To: 0401234@fax.local\r\n");
  std::ofstream(inbound + "/ignored.txt") << "not a mail";
  dispatcher_->CheckForFaxMail();
  EXPECT_EQ(1u, calls_.size());
  EXPECT_FALSE(fs::exists(inbound + "/fax_0001.eml"));
  EXPECT_TRUE(fs::exists(inbound + "/ignored.txt"));
  dispatcher_->CheckForFaxMail();
  EXPECT_EQ(1u, calls_.size());
}

TEST_F(FaxDispatcherTest, AFaxQueueThatCannotBeWrittenIsToldToTheAdministratorOnce) {
  // A directory where the file belongs: every write of it fails.
  fs::create_directories(home_ + "/faxqueue.dat");
  std::string inbound = home_ + "/spool/Incomming";
  fs::create_directories(inbound);
  // The notice names the queue file and what its loss means. Over two failing passes, it must
  // appear exactly once.
  const std::string notice = "The fax queue " + home_ +
                             "/faxqueue.dat cannot be written: after a restart the senders of the faxes printed "
                             "since will not be told whether they went out";
  for (const char* name : {"/fax_0001.eml", "/fax_0002.eml"}) {
    std::ofstream(inbound + name) << PlainMail("To: 0401234@fax.local\r\n");
    dispatcher_->CheckForFaxMail();
  }
  EXPECT_EQ(2u, calls_.size()) << "the faxes still go out";
  EXPECT_EQ(2, queue_.Count()) << "the entries are kept for the next write";
  EXPECT_EQ(1, std::count(notices_.begin(), notices_.end(), notice));

  // Writable again: the next mail's commit writes every entry.
  fs::remove(home_ + "/faxqueue.dat");
  std::ofstream(inbound + "/fax_0003.eml") << PlainMail("To: 0401234@fax.local\r\n");
  dispatcher_->CheckForFaxMail();
  EXPECT_FALSE(queue_.LastSaveFailed());
  CFaxResponses reread;
  std::string error;
  ASSERT_TRUE(reread.Load(home_ + "/faxqueue.dat", error)) << error;
  // All three entries are on disk, including the two kept in memory during the failing passes.
  EXPECT_EQ(3, reread.Count());
}

// The POP3 mailbox is fetched in the same CheckForFaxMail pass, after the spool files. useProxy is
// set only for this pass, and both mails are faxed in that order.
TEST_F(FaxDispatcherTest, ExternalMailboxIsReadAfterTheSpoolAndFaxedInTheSamePass) {
  testing_support::Pop3PeerScript script;
  script.mailbox = {{2, PlainMail("To: 0402222@fax.local\r\nSubject: ext\r\n")}};
  testing_support::Pop3Peer peer(script);
  GatewaySettings& s = Settings();
  s.pop3Server.Set("127.0.0.1");
  s.portPop3 = peer.Port();
  s.pop3User.Set("fax");
  s.pop3Password.Set("secret");
  s.useProxy = 1;
  fs::create_directories(home_ + "/spool/Incomming");
  std::ofstream(home_ + "/spool/Incomming/fax_0001.eml") << PlainMail("To: 0401111@fax.local\r\n");
  dispatcher_->CheckForFaxMail();
  s.useProxy = 0;
  ASSERT_EQ(2u, calls_.size());
  EXPECT_EQ("0401111", calls_[0].handedNumber);  // the spool first
  EXPECT_EQ("0402222", calls_[1].handedNumber);
  EXPECT_TRUE(Saw("Mail anna@example.com-ext"));
  EXPECT_TRUE(peer.Mailbox().empty());
  // The fetched mail also went through the spool and left it.
  EXPECT_TRUE(fs::is_empty(home_ + "/spool/Incomming"));
}

// A mail with a text body and one base64 attachment of the given name and type. Its subject and
// date are fixed because the not-faxed mail quotes them.
std::string MixedMail(const std::string& attachmentName, const std::string& contentType) {
  return "From: anna@example.com\r\nTo: 0401234@fax.local\r\nSubject: Offer\r\nDate: Tue, 8 Dec 2026 09:30:00 +0100\r\n"
         "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
         "--m\r\nContent-Type: " + contentType + "\r\nContent-Disposition: attachment; filename=\"" + attachmentName +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0x\r\n--m--\r\n";
}

// The sorted file names of a directory. A missing directory gives an empty list.
std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Prints into a real queue of the built-in print system, and checks at every
// print what a crash at that moment would leave: no mail gone from the spool
// without its job, and no job visible without its whole document.
class QueueDriver : public dispatch::PrintDriver {
 public:
  // Creates the built-in queue under printers with the single printer FRITZfax. inbound and mails
  // are what CheckWhatACrashWouldLeave compares against.
  QueueDriver(std::string printers, std::string inbound, std::size_t mails)
      : queue_(std::move(printers)), inbound_(std::move(inbound)), mails_(mails) {
    print::PrinterInfo info;
    info.name = "FRITZfax";
    queue_.AddPrinter(info);
  }
  std::string Name() const override { return "Queue"; }
  bool CanPrint(const std::string& path) const override { return path.ends_with(".txt"); }
  bool IsAvailable() const override { return true; }
  // Checks the crash rules before each submit, then submits the file's content as one text/plain
  // job. A failed submit is answered with result 2 and the queue's error.
  int Print(const std::string&, const std::string& path, const std::string&) override {
    CheckWhatACrashWouldLeave();
    std::string content;
    sys::ReadWholeFile(path, content);
    print::PrintResult result = queue_.Submit("FRITZfax", content, fs::path(path).filename(), path, "text/plain");
    if (!result.ok) return Failed(2, result.error);
    return Done();
  }
  // Every mail missing from the spool must already have a job: with 70 mails and 65 still spooled,
  // at least 5 jobs. Each pending job's document file must already have the job's full size.
  void CheckWhatACrashWouldLeave() {
    std::vector<print::JobTicket> jobs = queue_.PendingJobs("FRITZfax");
    std::size_t spooled = 0;
    // Only .eml files count, since those are the mails still waiting.
    for (const auto& entry : fs::directory_iterator(inbound_)) spooled += entry.path().extension() == ".eml";
    EXPECT_GE(jobs.size(), mails_ - spooled) << "a mail left the spool before its job was in the queue";
    for (const print::JobTicket& job : jobs) {
      std::error_code ec;
      EXPECT_EQ(job.size, fs::file_size(queue_.Root() + "/FRITZfax/jobs/" + print::JobFileStem(job.jobId) + ".document", ec))
          << "job " << job.jobId << " is visible without its whole document";
    }
    // checks counts every call, including the one the test makes after the pass.
    ++checks;
  }
  int checks = 0;
  print::BuiltinQueue queue_;

 private:
  std::string inbound_;
  std::size_t mails_;
};

// Seventy mails, more than one batch, each with its own body. Counting jobs by document content
// then shows that each mail became exactly one job.
TEST_F(FaxDispatcherTest, APassOfManyMailsLeavesEachAsOneWholeJobAndTheFaxQueueOnDisk) {
  const std::string inbound = home_ + "/spool/Incomming";
  fs::create_directories(inbound);
  constexpr std::size_t kMails = 70;  // more than one batch
  for (std::size_t n = 0; n < kMails; ++n) {
    char name[32];
    // The names run from fax_0000.eml to fax_0045.eml in hexadecimal.
    std::snprintf(name, sizeof name, "/fax_%04zX.eml", n);
    std::ofstream(inbound + name) << PlainMail("To: 0401234@fax.local\r\n", "Vorgang " + std::to_string(n) + ".\r\n");
  }
  QueueDriver driver(home_ + "/printers", inbound, kMails);
  // A dispatcher of its own, built from the saved wiring, prints only through the queue driver.
  env_.drivers = {&driver};
  FaxDispatcher dispatcher(env_);
  dispatcher.CheckForFaxMail();
  // One more check after the pass, so the final state must also keep the rules.
  driver.CheckWhatACrashWouldLeave();

  EXPECT_TRUE(FilesIn(inbound).empty()) << testing::PrintToString(notices_);
  std::map<std::string, int> jobsPerMail;
  for (const print::JobTicket& job : driver.queue_.PendingJobs("FRITZfax")) {
    std::string document;
    sys::ReadWholeFile(driver.queue_.Root() + "/FRITZfax/jobs/" + print::JobFileStem(job.jobId) + ".document", document);
    ++jobsPerMail[document];
  }
  ASSERT_EQ(kMails, jobsPerMail.size());
  for (const auto& [document, count] : jobsPerMail) EXPECT_EQ(1, count) << document;
  // No staging file with .tmp in its name is left among the jobs.
  for (const std::string& name : FilesIn(driver.queue_.Root() + "/FRITZfax/jobs"))
    EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
  // No redo file is left once the pass has finished.
  EXPECT_FALSE(fs::exists(home_ + "/spool/dispatch.redo"));
  // Every document's entry reached the file, not just the memory.
  CFaxResponses reloaded;
  std::string error;
  ASSERT_TRUE(reloaded.Load(home_ + "/faxqueue.dat", error)) << error;
  EXPECT_EQ(static_cast<int>(kMails), reloaded.Count());
  // One check per printed mail; the check after the pass is the extra one.
  EXPECT_EQ(static_cast<int>(kMails), driver.checks - 1);
}

// A redo file describes an unfinished batch: staged job files to move into place, and the spool
// mail to remove. The test expects the batch to be finished, so mail 1 is not printed again, and
// only mail 2 to be printed.
TEST_F(FaxDispatcherTest, ABatchACrashInterruptedIsFinishedNotFaxedAgain) {
  const std::string inbound = home_ + "/spool/Incomming";
  const std::string jobs = home_ + "/jobs";
  fs::create_directories(inbound);
  fs::create_directories(jobs);
  // Mail 1's job was staged and its record written when the gateway died.
  const std::string mail = inbound + "/fax_0001.eml";
  std::ofstream(mail) << PlainMail("To: 0401234@fax.local\r\n", "first\r\n");
  struct stat st {};
  // lstat records the inode, size and modification time that the remove line names the mail by.
  ASSERT_EQ(0, ::lstat(mail.c_str(), &st));
  std::ofstream(jobs + "/7.document.tmpAAAAAA") << "first";
  std::ofstream(jobs + "/7.ticket.tmpBBBBBB") << "ticket";
  // After a header line and "unit", each staged file gets a tab-separated line with its temporary
  // and final path. Then comes the remove line, with the mtime in nanoseconds, and "end".
  std::ofstream(home_ + "/spool/dispatch.redo")
      << "pellgate-sync-batch 1\nunit\nfile\t" << jobs << "/7.document.tmpAAAAAA\t" << jobs << "/7.document\nfile\t"
      << jobs << "/7.ticket.tmpBBBBBB\t" << jobs << "/7.ticket\nremove\t" << mail << "\t" << st.st_ino << "\t"
      << st.st_size << "\t" << st.st_mtim.tv_sec * 1'000'000'000ULL + st.st_mtim.tv_nsec << "\nend\n";
  std::ofstream(inbound + "/fax_0002.eml") << PlainMail("To: 0401234@fax.local\r\n", "second\r\n");

  dispatcher_->CheckForFaxMail();
  ASSERT_EQ(1u, calls_.size()) << "only the mail not in the batch is printed";
  EXPECT_EQ("second\r\n", calls_[0].content);
  EXPECT_TRUE(fs::exists(jobs + "/7.ticket"));
  EXPECT_TRUE(FilesIn(inbound).empty());
  EXPECT_FALSE(fs::exists(home_ + "/spool/dispatch.redo"));
}

// A dispatcher with language "de" writes the reasons in German, while the labels from the template
// stay as configured.
TEST_F(FaxDispatcherTest, AGermanInstallationTellsTheSenderInGerman) {
  dispatch::DispatcherEnvironment german = env_;
  german.language = "de";
  FaxDispatcher dispatcher(german);
  dispatcher.ProcessMail(MixedMail("data.csv", "text/csv"), "FRITZfax", "D1");
  std::string text;
  ASSERT_FALSE(sys::ReadWholeFile(mailer_.LastDeliveredFile(), text));
  EXPECT_NE(std::string::npos, text.find("Faxed:\r\n  - der Text der Nachricht\r\nNot:\r\n"
                                         "  - data.csv: diese Dateiart darf nicht gefaxt werden\r\n"))
      << text;
}

// For each attachment and scripted Shell answer, the test checks what is printed, what enters the
// fax queue, what the sender is told and what the administrator hears.
TEST_F(FaxDispatcherTest, TheSenderIsToldWhatWasNotFaxedAndWhy) {
  struct Case {
    const char* name;
    std::string attachment, contentType;
    std::map<std::string, DriverAnswer> answers;  // of the shell driver
    std::string notFaxedLine;                     // empty: everything faxed, no notice mail
    std::size_t printed;
    std::string adminNotice;                      // empty: none
  } cases[] = {
      {"everything faxed", "offer.pdf", "application/pdf", {}, "", 2, ""},
      {"forbidden type", "data.csv", "text/csv", {}, "  - data.csv: this type of file is not allowed for faxing", 1, ""},
      {"converter missing", "report.doc", "application/msword",
       {{".doc", {dispatch::kNotPrinted, "LibreOffice is not installed", true, false}}},
       "  - report.doc: LibreOffice is not installed", 1, "Document report.doc was not faxed: LibreOffice is not installed"},
      {"print failed", "scan.pdf", "application/pdf",
       {{".pdf", {dispatch::kNotPrinted, "it could not be converted or printed", false, false}}},
       "  - scan.pdf: it could not be converted or printed", 1, ""},
  };
  // The not-faxed mail lands in anna's directory under Outgoing in the spool. The directory is
  // cleared for each case, so the one file found belongs to that case.
  const std::string mailbox = home_ + "/spool/Outgoing/anna";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    notices_.clear();
    fs::remove_all(mailbox);
    int queuedBefore = queue_.Count();
    shellDriver_.answers = c.answers;
    dispatcher_->ProcessMail(MixedMail(c.attachment, c.contentType), "FRITZfax", "ID7");
    EXPECT_EQ(c.printed, calls_.size());
    // Only what reached the print queue waits for a sent or aborted report.
    EXPECT_EQ(queuedBefore + static_cast<int>(c.printed), queue_.Count());
    std::vector<std::string> delivered = FilesIn(mailbox);
    if (c.notFaxedLine.empty()) {
      EXPECT_TRUE(delivered.empty());
    } else {
      ASSERT_EQ(1u, delivered.size());
      std::string text;
      ASSERT_FALSE(sys::ReadWholeFile(mailbox + "/" + delivered[0], text));
      CMailMessage mail;
      mail.Parse(text);
      EXPECT_EQ("Not faxed: Offer", mail.subject);
      EXPECT_NE(std::string::npos, text.find("Id ID7 of Tue, 8 Dec 2026 09:30:00 +0100 to 0401234")) << text;
      EXPECT_NE(std::string::npos, text.find("Faxed:\r\n  - the text of the message\r\nNot:\r\n" + c.notFaxedLine + "\r\n"))
          << text;
    }
    EXPECT_EQ(c.adminNotice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.adminNotice}, notices_);
  }
  shellDriver_.answers.clear();
}

// A printer trouble text keeps every mail in the spool, with a single notice over two passes. Once
// the text is cleared, each mail is faxed once.
TEST_F(FaxDispatcherTest, APassingCauseKeepsTheMailsWithOneNotice) {
  const std::string inbound = home_ + "/spool/Incomming";
  fs::create_directories(inbound);
  for (const char* name : {"fax_P1.eml", "fax_P2.eml"}) std::ofstream(inbound + "/" + name) << PlainMail("To: 0401234@fax.local\r\n");
  printerTrouble_ = "Printer not found: FRITZfax";
  dispatcher_->CheckForFaxMail();
  dispatcher_->CheckForFaxMail();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ((std::vector<std::string>{"fax_P1.eml", "fax_P2.eml"}), FilesIn(inbound));
  EXPECT_EQ((std::vector<std::string>{"Printer not found: FRITZfax: faxes wait in the spool"}), notices_);

  // The printer is back: each mail is faxed once and leaves the spool.
  printerTrouble_.clear();
  dispatcher_->CheckForFaxMail();
  EXPECT_EQ(2u, calls_.size());
  EXPECT_TRUE(FilesIn(inbound).empty());

  // A driver meeting a passing cause before anything of the mail was queued
  // keeps it too, and forgets the queue entries made for it.
  calls_.clear();
  // A kPrintLater answer from the driver counts as a passing cause too.
  textDriver_.answers[".txt"] = {dispatch::kPrintLater, "no space left", false, false};
  std::ofstream(inbound + "/fax_P3.eml") << PlainMail("To: 0401234@fax.local\r\n");
  int queued = queue_.Count();
  dispatcher_->CheckForFaxMail();
  EXPECT_EQ((std::vector<std::string>{"fax_P3.eml"}), FilesIn(inbound));
  EXPECT_EQ(queued, queue_.Count());
  EXPECT_EQ("no space left: faxes wait in the spool", notices_.back()) << "a new cause is told again";
  textDriver_.answers.clear();
  dispatcher_->CheckForFaxMail();
  EXPECT_EQ(1u, calls_.size());
  EXPECT_TRUE(FilesIn(inbound).empty());
}

TEST_F(FaxDispatcherTest, WorkingFilesThatCannotBeWrittenKeepTheMailsWithOneNotice) {
  const std::string inbound = home_ + "/spool/Incomming";
  fs::create_directories(inbound);
  for (const char* name : {"fax_W1.eml", "fax_W2.eml"})
    std::ofstream(inbound + "/" + name) << PlainMail("To: 0401234@fax.local\r\n", std::string(200, 'x') + "\r\n");
  // Files may not grow past 64 bytes: as good as a full disk, even for root.
  struct rlimit saved {};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit tight = saved;
  tight.rlim_cur = 64;
  // SIGXFSZ is ignored, so a write past the limit fails with EFBIG, "File too large", instead of
  // ending the process.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &tight));
  dispatcher_->CheckForFaxMail();
  dispatcher_->CheckForFaxMail();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ((std::vector<std::string>{"fax_W1.eml", "fax_W2.eml"}), FilesIn(inbound));
  EXPECT_EQ((std::vector<std::string>{"cannot write working files: File too large: faxes wait in the spool"}), notices_);

  dispatcher_->CheckForFaxMail();
  EXPECT_EQ(2u, calls_.size());
  EXPECT_TRUE(FilesIn(inbound).empty());
}

// The driver answers kPrintLater on every pass. After five passes, the mail leaves the spool and
// the sender is told the driver's reason.
TEST_F(FaxDispatcherTest, ADriverThatAlwaysSaysLaterDoesNotKeepTheMailForEver) {
  const std::string inbound = home_ + "/spool/Incomming";
  fs::create_directories(inbound);
  std::ofstream(inbound + "/fax_SLOW.eml") << PlainMail("To: 0401234@fax.local\r\nSubject: big\r\n");
  textDriver_.answers[".txt"] = {dispatch::kPrintLater, "the converter did not finish in time", false, false};
  int passes = 0;
  while (fs::exists(inbound + "/fax_SLOW.eml") && passes < 10) {
    dispatcher_->CheckForFaxMail();
    ++passes;
  }
  textDriver_.answers.clear();
  EXPECT_EQ(5, passes);
  std::string text;
  ASSERT_FALSE(sys::ReadWholeFile(mailer_.LastDeliveredFile(), text));
  EXPECT_NE(std::string::npos, text.find("  - the text of the message: the converter did not finish in time")) << text;
}

// A dangling symlink cannot be read, and a driver exception fails a mail, yet OK3 must still
// print. Each failure goes to Failed with a .reason file and one notice.
TEST_F(FaxDispatcherTest, UnreadableAndFailingMailsMoveToFailedAndTheSpoolGoesOn) {
  const std::string inbound = home_ + "/spool/Incomming";
  const std::string failed = home_ + "/spool/Failed";
  fs::create_directories(inbound);
  fs::create_symlink(home_ + "/gone.eml", inbound + "/fax_BAD1.eml");
  std::ofstream(inbound + "/fax_THR2.eml") << MixedMail("offer.pdf", "application/pdf");
  std::ofstream(inbound + "/fax_OK3.eml") << PlainMail("To: 0401234@fax.local\r\n", "third\r\n");
  auto now = fs::file_time_type::clock::now();
  // The older time puts THR2 before OK3 in the pass.
  fs::last_write_time(inbound + "/fax_THR2.eml", now - std::chrono::seconds(20));
  fs::last_write_time(inbound + "/fax_OK3.eml", now - std::chrono::seconds(10));
  // The Shell driver throws on .pdf. THR2's text prints first, then its attachment fails.
  shellDriver_.answers[".pdf"] = {dispatch::kPrinted, "", false, true};

  dispatcher_->CheckForFaxMail();
  EXPECT_TRUE(FilesIn(inbound).empty());
  EXPECT_EQ((std::vector<std::string>{"fax_BAD1.eml", "fax_BAD1.eml.reason", "fax_THR2.eml", "fax_THR2.eml.reason"}),
            FilesIn(failed));
  std::string reason;
  ASSERT_FALSE(sys::ReadWholeFile(failed + "/fax_BAD1.eml.reason", reason));
  EXPECT_EQ(0u, reason.find("the spool file cannot be read: ")) << reason;
  ASSERT_FALSE(sys::ReadWholeFile(failed + "/fax_THR2.eml.reason", reason));
  EXPECT_EQ("processing failed: driver broke on .pdf\n", reason);
  ASSERT_EQ(2u, notices_.size());
  EXPECT_EQ(0u, notices_[0].find("Mail BAD1 moved to " + failed + "/fax_BAD1.eml: ")) << notices_[0];
  EXPECT_EQ("Mail THR2 moved to " + failed + "/fax_THR2.eml: processing failed: driver broke on .pdf", notices_[1]);
  // The text of THR2 went out before the failure; OK3 after it.
  ASSERT_EQ(2u, calls_.size());
  EXPECT_EQ("third\r\n", calls_[1].content);

  dispatcher_->CheckForFaxMail();
  EXPECT_EQ(2u, calls_.size()) << "nothing is processed twice";
  // A later mail of the same name fails too: the earlier one is kept.
  fs::create_symlink(home_ + "/gone-again.eml", inbound + "/fax_BAD1.eml");
  dispatcher_->CheckForFaxMail();
  EXPECT_EQ((std::vector<std::string>{"fax_BAD1.eml", "fax_BAD1.eml.1", "fax_BAD1.eml.1.reason", "fax_BAD1.eml.reason",
                                      "fax_THR2.eml", "fax_THR2.eml.reason"}),
            FilesIn(failed));
  EXPECT_EQ(home_ + "/gone.eml", fs::read_symlink(failed + "/fax_BAD1.eml").string());
  // No work file named pellgate-mail- is left behind by the failures.
  for (const std::string& name : FilesIn(home_ + "/tmp/work")) EXPECT_EQ(std::string::npos, name.find("pellgate-mail-")) << name;
  shellDriver_.answers.clear();
}

// The cover page fields come from the mail: sender name and address, number, date, and the decoded
// subject. The subject is escaped for RTF, with backslash, braces and the non-ASCII letter as an
// apostrophe hex escape, and #text# stays. A cover page that does not exist is replaced by the
// default, with a notice.
TEST_F(FaxDispatcherTest, CoverPagesGetTheMailsFieldsAndAMissingOneFallsBackToTheDefault) {
  std::ofstream(home_ + "/frontpage/fax.rtf", std::ios::trunc)
      << "{\\rtf1 #sendername#|#senderaddress#|#faxnumber#|#date#|#subject#|#text#}";
  const std::string mail =
      "From: \"Anna Berg\" <anna@example.com>\r\nTo: 0401234@fax.local\r\nSubject: Offer \\ {x} =?ISO-8859-1?Q?f=FCr?=\r\n"
      "Date: Tue, 8 Dec 2026 09:30:00 +0100\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
  const std::string filled =
      "{\\rtf1 Anna Berg|anna@example.com|0401234|Tue, 8 Dec 2026 09:30:00 +0100|Offer \\\\ \\{x\\} f\\'fcr|#text#}";
  struct Case {
    const char* name;
    std::string frontPage;
    std::string notice;  // empty: none
  } cases[] = {
      {"the user's own cover page", "fax", ""},
      {"a missing one: the default instead", "Gone", "Cover page " + home_ + "/frontpage/Gone.rtf of anna@example.com not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only anna remains a fax user, with the case's cover page name.
    Settings().faxUsers.Set({"anna@example.com: :" + c.frontPage + ":anna:pw:0"});
    calls_.clear();
    notices_.clear();
    Process(mail);
    ASSERT_EQ(1u, calls_.size());
    EXPECT_EQ(filled, calls_[0].coverContent);
    EXPECT_EQ(c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice}, notices_);
  }
}

}  // namespace

namespace {

// Reads a file from tests/data in the source tree, and reports a failed read with its relative
// path.
std::string TestFile(const std::string& relative) {
  std::string bytes;
  EXPECT_FALSE(sys::ReadWholeFile(std::string(PELL_SOURCE_DIR) + "/tests/data/" + relative, bytes)) << relative;
  return bytes;
}

// Encodes each group of three bytes as four table characters, padding a short last group with "=".
// Lines break after 76 characters: when out reaches 76, then 154, a CRLF is added.
std::string Base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Missing bytes of the last group stay zero, and the checks below turn their characters into
    // padding.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += table[n >> 18];
    out += table[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[n & 63] : '=';
    // A line of 76 characters plus CRLF makes 78, and each group adds 4, so out.size() % 78 is 76
    // exactly when a line is full.
    if (out.size() % 78 == 76) out += "\r\n";
  }
  return out;
}

// A mail with a text body and one attached part.
std::string MailWithPart(const std::string& contentType, const std::string& bytes) {
  // The plain text part stands for the copy a client adds, and the second part's bytes are sent
  // base64-encoded.
  return "From: anna@example.com\r\nTo: 0401234@fax.local\r\nSubject: from Outlook\r\n"
         "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
         "--m\r\nContent-Type: text/plain\r\n\r\nThe plain copy Outlook adds\r\n"
         "--m\r\nContent-Type: " + contentType + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(bytes) +
         "\r\n--m--\r\n";
}

}  // namespace

// The same fixture plus a default MAPI profile, so Outlook messages can be read through the mail
// store.
class FaxDispatcherOutlookTest : public FaxDispatcherTest {
 protected:
  void SetUp() override {
    FaxDispatcherTest::SetUp();
    bool created = false;
    std::string problem;
    ASSERT_EQ(mapi::S_OK, mapi::EnsureDefaultProfile(created, problem)) << problem;
  }
  std::string NotFaxedMail() {
    std::string text;
    EXPECT_FALSE(sys::ReadWholeFile(mailer_.LastDeliveredFile(), text));
    return text;
  }
  // The work area must be empty once a mail is done.
  bool WorkAreaEmpty() const { return fs::is_empty(home_ + "/tmp/work"); }
};

TEST_F(FaxDispatcherOutlookTest, TnefPartPrintsItsRtfBodyAndAllowedAttachmentsInPlaceOfTheMailsText) {
  Process(MailWithPart("application/ms-tnef; name=winmail.dat", TestFile("tnef/poi/quick-winmail.dat")));
  // The Outlook message replaces the plain copy; only .doc and .pdf are
  // allowed here.
  std::vector<std::string> printed;
  for (const PrintCall& call : calls_) printed.push_back(fs::path(call.path).extension());
  EXPECT_EQ((std::vector<std::string>{".rtf", ".doc", ".pdf"}), printed);
  EXPECT_EQ(TestFile("tnef/poi/quick-contents/message.rtf"), calls_.at(0).content);
  EXPECT_EQ(TestFile("tnef/poi/quick-contents/quick.pdf"), calls_.at(2).content);
  EXPECT_EQ("0401234", calls_.at(0).handedNumber);
  // The Part's lines in its order: the message, its attachments, then the
  // TNEF part itself under its temporary name.
  auto outlook = std::find_if(activity_.begin(), activity_.end(),
                              [](const std::string& l) { return l.rfind("Outlook Message ", 0) == 0; });
  ASSERT_NE(activity_.end(), outlook);
  // The six lines after "Outlook Message ...": five for the attachments in order, and a sixth for
  // the TNEF file itself in the work area.
  std::vector<std::string> after(outlook + 1, outlook + 7);
  EXPECT_EQ((std::vector<std::string>{"printing quick.doc", "forbidden quick.html", "printing quick.pdf",
                                      "forbidden quick.txt", "forbidden quick.xml"}),
            std::vector<std::string>(after.begin(), after.begin() + 5));
  EXPECT_EQ(0u, after[5].rfind("printing " + home_ + "/tmp/work/", 0)) << after[5];
  EXPECT_NE(std::string::npos, after[5].find("/tnef")) << after[5];
  EXPECT_EQ(3, queue_.Count());
  EXPECT_TRUE(WorkAreaEmpty()) << "the temporary TNEF file goes with the mail";
  // The sender hears of the two forbidden files, not of the TNEF container.
  std::string told = NotFaxedMail();
  EXPECT_NE(std::string::npos, told.find("  - quick.txt: this type of file is not allowed")) << told;
  EXPECT_EQ(std::string::npos, told.find("tnef")) << told;
}

// The .msg attachment opens through the mail store, and its RTF body and PDF are printed. A
// message attached inside it is reported, not printed.
TEST_F(FaxDispatcherOutlookTest, AttachedOutlookMessageIsOpenedThroughTheMailStore) {
  Process(MailWithPart("application/octet-stream; name=message.msg", TestFile("msg/attachment_msg_pdf.msg")));
  EXPECT_TRUE(Saw("Outlook Message test email"));
  ASSERT_EQ(2u, calls_.size());
  EXPECT_EQ(".rtf", fs::path(calls_[0].path).extension());
  EXPECT_EQ(0u, calls_[0].content.rfind("{\\rtf1", 0));
  EXPECT_EQ(".pdf", fs::path(calls_[1].path).extension());
  EXPECT_EQ(0u, calls_[1].content.rfind("%PDF", 0));
  EXPECT_TRUE(Saw("printing smbprn.00009008.KdcPjl.pdf"));
  // Its own attached message is not printed, and the sender hears so.
  EXPECT_NE(std::string::npos, NotFaxedMail().find("  - Test Attachment: a message attached inside"));
  EXPECT_FALSE(Saw("no MAPI Session available"));
  EXPECT_TRUE(WorkAreaEmpty());
}

// Three damaged inputs: a .msg that is no compound file, a TNEF part that is none, and a TNEF part
// cut in half. Each gives one activity line and a not-faxed line, and the cut one still prints its
// readable start beside the mail's text.
TEST_F(FaxDispatcherOutlookTest, OutlookContentThatCannotBeReadIsToldNotDropped) {
  std::string damaged = TestFile("tnef/poi/quick-winmail.dat");
  damaged.resize(damaged.size() / 2);
  struct Case {
    const char* name;
    std::string mail;
    const char* activity;  // the start of the line that says what went wrong
    const char* told;
    size_t printed;
  } cases[] = {
      {"message.msg that is no compound file",
       MailWithPart("application/octet-stream; name=message.msg", "plain text, not Outlook"),
       "Can not read message.msg: not a compound file", "  - message.msg: the attached Outlook message could not be read",
       1},
      {"TNEF part that is no TNEF", MailWithPart("application/ms-tnef; name=winmail.dat", "GIF89a"),
       "Can not read TNEF part: not a TNEF stream", "  - winmail.dat: Outlook's rich text (TNEF) could not be read", 1},
      {"TNEF part cut in half", MailWithPart("application/ms-tnef; name=winmail.dat", damaged), "TNEF part damaged: ",
       "  - winmail.dat: part of Outlook's rich text (TNEF) was damaged", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    activity_.clear();
    calls_.clear();
    Process(c.mail);
    EXPECT_EQ(1u, Lines(c.activity).size());
    EXPECT_NE(std::string::npos, NotFaxedMail().find(c.told)) << NotFaxedMail();
    // What could be read is printed: the mail's own text, or the sound start of the stream.
    EXPECT_EQ(c.printed, calls_.size());
    EXPECT_TRUE(WorkAreaEmpty());
  }
}

namespace {

// A TNEF stream of legacy attributes: attOemCodepage, the plain body, and
// (with a title) one attachment with its title and data.
std::string TnefStream(uint32_t codePage, const std::string& body, const std::string& title, const std::string& data) {
  // Copies the four bytes of v in host byte order.
  auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // One attribute: a level byte, a 32-bit id, a 32-bit length, the value, then a 16-bit sum of the
  // value's bytes, wrapping at 65536.
  auto attribute = [&le32](char level, uint32_t id, const std::string& value) {
    uint16_t sum = 0;
    for (unsigned char c : value) sum = static_cast<uint16_t>(sum + c);
    return std::string(1, level) + le32(id) + le32(static_cast<uint32_t>(value.size())) + value +
           std::string(reinterpret_cast<const char*>(&sum), 2);
  };
  // The stream opens with a 32-bit signature and two more bytes, then holds the code page and the
  // NUL-terminated body. Without a title, that is the whole stream.
  std::string stream = le32(0x223E9F78) + std::string("\x01\x00", 2) +
                       attribute(1, 0x00069007, le32(codePage) + le32(0)) + attribute(1, 0x0002800C, body + '\0');
  if (title.empty()) return stream;
  // An attachment adds three level-2 attributes: a fixed 14-byte value, the NUL-terminated title,
  // and the raw data.
  return stream +
         attribute(2, 0x00069002, std::string("\x01\x00\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00", 14)) +
         attribute(2, 0x00018010, title + '\0') + attribute(2, 0x0006800F, data);
}

}  // namespace

// The TNEF body, written in the given code page, must reach the text driver as Windows-1252 where
// it fits and as UTF-8 otherwise.
TEST_F(FaxDispatcherOutlookTest, PlainBodyOfAnotherCodePagePrintsAsItWasWritten) {
  const struct {
    const char* name;
    uint32_t codePage;
    std::string body;     // in that code page
    std::string printed;  // what the text printing gets: Windows-1252, or UTF-8 beyond it
  } cases[] = {
      {"Windows-1252 stays as it is", 1252, "Gr\xFC\xDF" "e", "Gr\xFC\xDF" "e"},
      {"DOS Latin-1 fits Windows-1252", 850, "Gr\x81\xE1" "e", "Gr\xFC\xDF" "e"},
      {"Cyrillic goes as UTF-8", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    Process(MailWithPart("application/ms-tnef; name=winmail.dat", TnefStream(c.codePage, c.body, "", "")));
    ASSERT_EQ(1u, calls_.size());
    EXPECT_EQ(".txt", fs::path(calls_[0].path).extension());
    EXPECT_EQ(c.printed, calls_[0].content);
  }
}

// A PDF padded past 3 MiB must reach the printer byte for byte. The comparison uses == so a
// failure prints the sizes rather than the data.
TEST_F(FaxDispatcherOutlookTest, LargeAttachmentGoesWholeFromTheTnefPartToThePrinter) {
  // A real document, made large by comment lines after its end, which
  // PDF readers pass over.
  std::string pdf = TestFile("tnef/poi/quick-contents/quick.pdf");
  for (size_t i = 0; pdf.size() < 3 * 1024 * 1024; ++i) pdf += "\n% padding line " + std::to_string(i);
  Process(MailWithPart("application/ms-tnef; name=winmail.dat", TnefStream(1252, "see the scan", "scan.pdf", pdf)));
  ASSERT_EQ(2u, calls_.size());
  EXPECT_TRUE(calls_[1].content == pdf) << "printed " << calls_[1].content.size() << " of " << pdf.size() << " bytes";
  EXPECT_TRUE(WorkAreaEmpty());
}

// The attachment names climb directories, use backslashes or start with a dot. They are shown
// under those names but saved under the dispatcher's own names in one directory. No saved name may
// start with a dot, and none may appear elsewhere under home_.
TEST_F(FaxDispatcherOutlookTest, AttachmentNamesFromTheOutlookMessageAreOutsideInput) {
  // The client's message, made in a store of its own and written as .msg.
  std::string problem, msg;
  ASSERT_EQ(mapi::S_OK, mapi::CreateMessageStore(home_ + "/client.store", "client", problem)) << problem;
  mapi::IMsgStore* store = nullptr;
  ASSERT_EQ(mapi::S_OK, mapi::OpenMessageStore(home_ + "/client.store", mapi::MAPI_BEST_ACCESS, &store, problem));
  IMsgStorePtr held(store);
  CGenMapiPropPtr message = held.GetIPMRoot().CreateMessage();
  message.SetStrProp(mapi::PR_SUBJECT, "names");
  auto* raw = static_cast<mapi::IMessage*>(message.Get());
  const std::string names[] = {"a.b/../../x.pdf", "..\\..\\y.pdf", ".hidden.pdf", "z.pdf/../../../etc/passwd"};
  for (const std::string& name : names) {
    mapi::IAttach* attach = nullptr;
    mapi::ULONG num = 0;
    ASSERT_EQ(mapi::S_OK, raw->CreateAttach(nullptr, 0, &num, &attach));
    CGenMapiPropPtr attachment(attach);
    attachment.SetStrProp(mapi::PR_ATTACH_LONG_FILENAME, name);
    // Every attachment gets the same short name, so only the long names tell them apart.
    attachment.SetStrProp(mapi::PR_ATTACH_FILENAME, "SHORT.PDF");
    mapi::SPropValue data{};
    data.ulPropTag = mapi::PR_ATTACH_DATA_BIN;
    // Each body holds its own name, so the printed contents differ.
    std::string bytes = "%PDF-1.4 " + name;
    data.Value.bin = {static_cast<mapi::ULONG>(bytes.size()), reinterpret_cast<mapi::LPBYTE>(bytes.data())};
    ASSERT_EQ(mapi::S_OK, mapi::HrSetOneProp(attach, &data));
    ASSERT_EQ(mapi::S_OK, attach->SaveChanges(0));
  }
  // The message is saved as .msg bytes, which are then attached to the mail.
  ASSERT_EQ(mapi::S_OK, mapi::SaveMessageToMsgBytes(raw, msg, problem)) << problem;

  Process(MailWithPart("application/octet-stream; name=message.msg", msg));
  // Shown by the names the sender gave them, saved under names of ours; the
  // last one's "extension" is no allowed type.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Saw("printing " + names[i])) << names[i];
  EXPECT_TRUE(Saw("forbidden " + names[3]));
  ASSERT_EQ(3u, calls_.size());
  std::string dir = fs::path(calls_[0].path).parent_path().string();
  for (const PrintCall& call : calls_) {
    EXPECT_EQ(dir, fs::path(call.path).parent_path().string()) << call.path;
    EXPECT_NE('.', fs::path(call.path).filename().string()[0]) << call.path;
  }
  for (const auto& entry : fs::recursive_directory_iterator(home_)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name != "x.pdf" && name != "y.pdf" && name != "passwd") << "escaped: " << entry.path();
  }
}
