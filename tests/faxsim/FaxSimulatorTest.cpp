// One fax from document to journal record: sent, aborted, stopped, not
// kept, and received, each checked by reading the journal back.
#include "faxsim/FaxSimulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gateway/import/DbfTable.h"

namespace faxsim {
namespace {

namespace fs = std::filesystem;

class FaxSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, so the string must be writable and keep its
    // length; the filled-in path becomes dir_.
    std::string base = fs::temp_directory_path() / "faxsim_test_XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    dir_ = base;
    // An empty string from Open means success; the journal path lies in subdirectories below the
    // fresh temp directory.
    ASSERT_EQ(journal_.Open(dir_ + "/FRITZ!/Fax/FritzFax.dbf"), "");
    document_ = dir_ + "/report.pdf";
    // The text holds two objects typed /Page and one typed /Pages, and the tests expect a page
    // count of 2 from it. A 1500 ms per-page delay therefore gives a 3000 ms wait.
    std::ofstream(document_) << "%PDF-1.4\n1 0 obj << /Type /Page >> endobj\n2 0 obj << /Type /Page >> endobj\n"
                                "3 0 obj << /Type /Pages >> endobj\n";
  }
  // Removing the whole directory also removes the journal and every document kept beside it.
  void TearDown() override { fs::remove_all(dir_); }

  // The lookup records each name it is asked for in lookedUp_ and answers from numbers_, or with
  // an empty string when the name is absent. The default wait returns true at once, so the call
  // runs to its end. The clock always returns the same value, so every time written to the journal
  // can be predicted.
  FaxSimulator Make(OutcomeRules rules, std::function<bool(std::chrono::milliseconds)> wait = nullptr) {
    if (!wait) wait = [](std::chrono::milliseconds) { return true; };
    return FaxSimulator(
        journal_, std::move(rules),
        [this](const std::string& name) {
          lookedUp_.push_back(name);
          auto it = numbers_.find(name);
          return it == numbers_.end() ? std::string() : it->second;
        },
        wait, [] { return int64_t{1'800'000'000}; });
  }

  // Reads one record back through the gateway's own DBF reader. It returns every field by name,
  // plus "#count" with the table's record count, so a test can check both the values and that no
  // extra record was written.
  std::map<std::string, std::string> Record(uint32_t index) {
    import::DbfTable table;
    EXPECT_EQ(table.Open(journal_.Path()), 0);
    import::DbfRecord record;
    table.ReadRecord(index, record);
    std::map<std::string, std::string> fields;
    for (const auto& f : table.Fields()) fields[f.name] = table.GetField(record, f.name);
    fields["#count"] = std::to_string(table.RecordCount());
    return fields;
  }

  std::string dir_;
  std::string document_;
  FaxJournal journal_;
  std::map<std::string, std::string> numbers_;
  std::vector<std::string> lookedUp_;
};

TEST_F(FaxSimulatorTest, SentFaxIsRecordedAsSendingThenSent) {
  numbers_["Microsoft Word - report.doc"] = "0401234";
  OutcomeRules rules;
  rules.msn = "0409876";
  rules.delayPerPage = std::chrono::milliseconds(1500);
  std::map<std::string, std::string> duringCall;
  std::chrono::milliseconds waited{0};
  // The wait runs in the middle of the call. It keeps the delay it was asked for and reads the
  // journal at that moment, so the test sees the record as it stands while the fax is going out.
  auto simulator = Make(rules, [&](std::chrono::milliseconds d) {
    waited = d;
    duringCall = Record(0);
    return true;
  });
  const auto report = simulator.Send({document_, "Microsoft Word - report.doc", "report.doc", "application/pdf"});
  ASSERT_TRUE(report.ok()) << report.error;
  EXPECT_EQ(lookedUp_, std::vector<std::string>{"Microsoft Word - report.doc"});
  // 2 pages × 1500 ms = 3000 ms.
  EXPECT_EQ(waited, std::chrono::milliseconds(3000));  // two pages

  // While the call is running, the single record already exists with STATUS 1.
  EXPECT_EQ(duringCall["STATUS"], "1");
  EXPECT_EQ(duringCall["#count"], "1");
  auto done = Record(0);
  EXPECT_EQ(done["#count"], "1");  // one record per fax, finished in place
  EXPECT_EQ(done["STATUS"], "2");
  EXPECT_EQ(done["RUFNUMMER"], "0401234");
  EXPECT_EQ(done["RECEIVEID"], "0401234");
  EXPECT_EQ(done["MYNUMBER"], "0409876");
  EXPECT_EQ(done["KOMMENTAR"], "report.doc");
  EXPECT_EQ(done["PAGES"], "2");
  // FAXDAUER is the 3000 ms wait counted in seconds.
  EXPECT_EQ(done["FAXDAUER"], "3");
  EXPECT_EQ(done["SENDTRY"], "1");
  EXPECT_EQ(done["FAXSPEED"], "14400");
  EXPECT_EQ(done["ERROR"], "");
  EXPECT_EQ(done["LOESCHEN"], "F");
  // Same moment in the gateway's readings: FAXDATUM d.m.y, FAXSTART h:m:s.
  const auto times = JournalTimesAt(1'800'000'000);
  EXPECT_EQ(done["FAXDATUM"], times.faxDatum);
  EXPECT_EQ(done["FAXSTART"], times.faxStart);
  EXPECT_EQ(done["DATUM"], times.datum);
  EXPECT_EQ(done["DATEI"], report.documentPath);
  // The kept copy sits in the journal's directory, has a .pdf extension and must match the
  // original byte for byte.
  EXPECT_EQ(fs::path(report.documentPath).parent_path(), fs::path(journal_.Directory()));
  EXPECT_EQ(fs::path(report.documentPath).extension(), ".pdf");
  std::ifstream kept(report.documentPath), original(document_);
  std::stringstream a, b;
  a << kept.rdbuf();
  b << original.rdbuf();
  EXPECT_EQ(a.str(), b.str());
}

TEST_F(FaxSimulatorTest, FailedCallsAreRecordedAsAborted) {
  numbers_["ruled.txt"] = "01905555";
  numbers_[""] = "0301111";  // the key's default value, for an empty title
  OutcomeRules rules;
  rules.abortPatterns = {"0190*"};
  // The first case's number matches the abort pattern. The second title has no number, so the
  // lookup returns an empty string. The third, an empty title, finds the number stored under the
  // empty name and is sent. The two failures still report ok and are recorded with STATUS 9 and an
  // error text.
  const struct {
    const char* title;
    const char* number;
    const char* status;
    const char* error;
  } cases[] = {
      {"ruled.txt", "01905555", "9", "aborted by rule 0190*"},
      {"nobody.txt", "", "9", "no fax number"},
      {"", "0301111", "2", ""},
  };
  auto simulator = Make(rules);
  uint32_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The comment argument is empty here, and the test expects KOMMENTAR to hold the title
    // instead.
    const auto report = simulator.Send({document_, c.title, "", "text/plain"});
    ASSERT_TRUE(report.ok()) << report.error;
    // Each send appends one record, so journalIndex runs 0, 1, 2 in step with index.
    EXPECT_EQ(report.journalIndex, index);
    auto record = Record(index++);
    EXPECT_EQ(record["STATUS"], c.status);
    EXPECT_EQ(record["RUFNUMMER"], c.number);
    EXPECT_EQ(record["ERROR"], c.error);
    EXPECT_EQ(record["KOMMENTAR"], c.title);
  }
}

TEST_F(FaxSimulatorTest, StoppingDuringTheCallAbortsTheFax) {
  numbers_["a.pdf"] = "123";
  OutcomeRules rules;
  rules.delayPerPage = std::chrono::seconds(30);
  // A wait that returns false stands for the call being stopped. The fax is recorded as aborted
  // with its own error text, and Send still reports ok.
  auto simulator = Make(rules, [](std::chrono::milliseconds) { return false; });
  const auto report = simulator.Send({document_, "a.pdf", "a.pdf", "application/pdf"});
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(Record(0)["STATUS"], "9");
  EXPECT_EQ(Record(0)["ERROR"], "stopped during the call");
}

TEST_F(FaxSimulatorTest, ADocumentThatCannotBeKeptStillTellsTheSender) {
  numbers_["gone.pdf"] = "123";
  auto simulator = Make({});
  // The number is found but the document path does not exist. The test expects an ok report with
  // status 9, the error "document not kept" and an empty DATEI.
  const auto report = simulator.Send({dir_ + "/missing.pdf", "gone.pdf", "gone.pdf", "application/pdf"});
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.status, "9");
  auto record = Record(0);
  EXPECT_EQ(record["STATUS"], "9");
  EXPECT_EQ(record["ERROR"], "document not kept");
  EXPECT_EQ(record["KOMMENTAR"], "gone.pdf");
  EXPECT_EQ(record["DATEI"], "");
}

TEST_F(FaxSimulatorTest, ReceivedFaxIsStoredAndRecorded) {
  auto simulator = Make({});
  // The arguments after the file are expected in RUFNUMMER, RECEIVEID and MYNUMBER, in that order.
  // The record's STATUS is "a".
  const auto report = simulator.Receive(document_, "0301234567", "+49 30 1234567", "0401111");
  ASSERT_TRUE(report.ok()) << report.error;
  auto record = Record(0);
  EXPECT_EQ(record["STATUS"], "a");
  EXPECT_EQ(record["RUFNUMMER"], "0301234567");
  EXPECT_EQ(record["RECEIVEID"], "+49 30 1234567");
  EXPECT_EQ(record["MYNUMBER"], "0401111");
  EXPECT_EQ(record["DATEI"], report.documentPath);
  EXPECT_EQ(record["PAGES"], "2");
  EXPECT_TRUE(fs::exists(report.documentPath));

  // Receiving a file that does not exist fails and appends nothing: the count stays at 1.
  const auto missing = simulator.Receive(dir_ + "/nothing.pdf", "1", "", "2");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(Record(0)["#count"], "1");
}

TEST_F(FaxSimulatorTest, JournalValuesThatDoNotFitAreReported) {
  // One digit more than the field holds. Send fails naming the field, and no record is written at
  // all, so the count stays 0.
  numbers_["x.pdf"] = std::string(41, '1');  // RUFNUMMER holds 40
  auto simulator = Make({});
  const auto report = simulator.Send({document_, "x.pdf", "x.pdf", "application/pdf"});
  EXPECT_FALSE(report.ok());
  EXPECT_NE(report.error.find("RUFNUMMER"), std::string::npos) << report.error;
  EXPECT_EQ(Record(0)["#count"], "0");
}

TEST_F(FaxSimulatorTest, CallsLeftRunningByAnEarlierRunAreFinishedAsAborted) {
  // Four records are written directly: one left running, one sent, one running that is deleted
  // below, and one received.
  ASSERT_TRUE(journal_.Append({{"STATUS", "1"}, {"KOMMENTAR", "running.txt"}}).ok());
  ASSERT_TRUE(journal_.Append({{"STATUS", "2"}, {"KOMMENTAR", "sent.txt"}}).ok());
  ASSERT_TRUE(journal_.Append({{"STATUS", "1"}, {"KOMMENTAR", "deleted.txt"}}).ok());
  ASSERT_TRUE(journal_.Append({{"STATUS", "a"}, {"KOMMENTAR", ""}}).ok());
  import::DbfWriter deleter;
  // A second writer on the same file marks record 2 deleted.
  ASSERT_EQ(deleter.Open(journal_.Path(), JournalFieldSpecs()), "");
  ASSERT_EQ(deleter.MarkDeleted(2), "");

  std::string error;
  // Only record 0 is finished. The deleted record 2 keeps STATUS 1, and the sent and received
  // records are untouched. The return value counts the records changed.
  EXPECT_EQ(journal_.AbortUnfinished("interrupted", error), 1) << error;
  EXPECT_EQ(Record(0)["STATUS"], "9");
  EXPECT_EQ(Record(0)["ERROR"], "interrupted");
  EXPECT_EQ(Record(0)["KOMMENTAR"], "running.txt");
  EXPECT_EQ(Record(1)["STATUS"], "2");
  EXPECT_EQ(Record(2)["STATUS"], "1");
  EXPECT_EQ(Record(3)["STATUS"], "a");
  // Nothing running is left, so a second pass changes 0 records.
  EXPECT_EQ(journal_.AbortUnfinished("interrupted", error), 0);
}

TEST_F(FaxSimulatorTest, ASentFaxRecordedWithoutACallIsFinished) {
  OutcomeRules rules;
  rules.msn = "0409999";
  auto simulator = Make(rules);
  // The number is passed in directly, so no lookup happens. MYNUMBER comes from rules.msn.
  const auto report = simulator.RecordSent(document_, "0401234", "burst7.pdf");
  ASSERT_TRUE(report.ok()) << report.error;
  auto record = Record(0);
  EXPECT_EQ(record["STATUS"], "2");
  EXPECT_EQ(record["RUFNUMMER"], "0401234");
  EXPECT_EQ(record["MYNUMBER"], "0409999");
  EXPECT_EQ(record["KOMMENTAR"], "burst7.pdf");
  EXPECT_EQ(record["DATEI"], report.documentPath);
  EXPECT_TRUE(fs::exists(report.documentPath));
  EXPECT_TRUE(lookedUp_.empty()) << "no hand-over is read: there is no call";

  // A missing document fails and writes no second record.
  EXPECT_FALSE(simulator.RecordSent(dir_ + "/nothing.pdf", "1", "x").ok());
  EXPECT_EQ(Record(0)["#count"], "1");
}

// The trailing run of digits grows by add and keeps its width through leading zeros. For example,
// "0406099" + 1 gives "0406100". When a carry needs another digit the result widens: "99" + 1
// gives "100". Only the digits after the last non-digit count: "+49 40 19" + 3 gives "+49 40 22".
// With no trailing digits the sum is appended: "ISDN" + 3 gives "ISDN3".
TEST(CountedNumber, AddsToTheTrailingDigitsKeepingTheirWidth) {
  const struct {
    const char* number;
    unsigned long add;
    const char* expected;
  } cases[] = {
      {"0406000", 0, "0406000"},   {"0406000", 12, "0406012"}, {"0406099", 1, "0406100"},
      {"+49406999", 1, "+49407000"}, {"99", 1, "100"},          {"0", 12345, "12345"},
      {"+49 40 19", 3, "+49 40 22"}, {"ISDN", 3, "ISDN3"},      {"", 4, "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.number) + " + " + std::to_string(c.add));
    EXPECT_EQ(CountedNumber(c.number, c.add), c.expected);
  }
}

// Both a backslash and a slash end a directory part. A name without either is returned whole, and
// an empty name stays empty.
TEST(FileNamePart, CutsAtEitherSlash) {
  EXPECT_EQ(FileNamePart("C:\\spool\\3f_1a.pdf"), "3f_1a.pdf");
  EXPECT_EQ(FileNamePart("/tmp/x/report.txt"), "report.txt");
  EXPECT_EQ(FileNamePart("Microsoft Word - report.doc"), "Microsoft Word - report.doc");
  EXPECT_EQ(FileNamePart(""), "");
}

}  // namespace
}  // namespace faxsim
