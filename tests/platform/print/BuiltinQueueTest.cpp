/*
 * Drives the file-backed print queue in a scratch directory through its public calls and checks
 * both the results and the files left on disk. Submit writes a ticket and a document for each job
 * under <printer>/jobs. ClaimNextJob hands out the oldest job, and CompleteJob or ReleaseJob ends
 * or returns that claim. Job ids come from counter files beside the jobs and must only grow.
 * Several queue objects on one root share all state through those files, which is how separate
 * consumers and the default printer are seen. ArrivalKeyTest adds a registry key whose value
 * Submit copies into the ticket.
 */
#include "platform/print/BuiltinQueue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/print/ScratchDirectory.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryTestSupport.h"
#include "platform/sys/AtomicFile.h"

namespace print {
namespace {

namespace fs = std::filesystem;

// Each test starts with one printer already added, so Submit and ClaimNextJob have a target
// without further setup.
class BuiltinQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrinterInfo info;
    info.name = "FRITZfax";
    ASSERT_TRUE(queue_.AddPrinter(info).ok);
  }
  // Lists the printer's jobs directory by file name. The names are sorted so tests can compare
  // them with a fixed vector, because directory_iterator order is unspecified.
  std::vector<std::string> JobFiles() const {
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(dir_ / "FRITZfax/jobs")) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
  }

  // Declared before queue_ because members are built in declaration order, and queue_ takes its
  // root from dir_.path().
  ScratchDirectory dir_;
  BuiltinQueue queue_{dir_.path()};
};

// Four jobs with distinct titles and bodies show that claims follow submission order and that each
// claim pairs the right ticket with the right document.
TEST_F(BuiltinQueueTest, ConsumerTakesJobsInSubmissionOrder) {
  const char* titles[] = {"first.txt", "second.pdf", "third.doc", "fourth.txt"};
  for (const char* t : titles) ASSERT_TRUE(queue_.Submit("FRITZfax", std::string("body of ") + t, t, t, "text/plain").ok);

  // PendingJobs lists jobs in queue order, so pending[i] is the ticket the i-th claim must carry.
  auto pending = queue_.PendingJobs("FRITZfax");
  ASSERT_EQ(pending.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(titles[i]);
    auto job = queue_.ClaimNextJob("FRITZfax");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->ticket.documentName, titles[i]);
    EXPECT_EQ(job->ticket.jobId, pending[i].jobId);
    std::string body;
    // ReadWholeFile gives a value that tests false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(sys::ReadWholeFile(job->documentPath, body));
    EXPECT_EQ(body, std::string("body of ") + titles[i]);
    EXPECT_TRUE(queue_.CompleteJob(*job));
  }
  // After four completions nothing is left to claim, and CompleteJob has removed every job file.
  EXPECT_FALSE(queue_.ClaimNextJob("FRITZfax"));
  EXPECT_TRUE(JobFiles().empty());
}

TEST_F(BuiltinQueueTest, TicketCarriesNamesUserTimeAndFormat) {
  auto r = queue_.Submit("FRITZfax", "%PDF-1.4 x", "Microsoft Word - report.doc", "/tmp/spool/report.doc",
                         "application/pdf");
  ASSERT_TRUE(r.ok) << r.error;
  auto job = queue_.ClaimNextJob("FRITZfax");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->ticket.jobId, r.jobId);
  EXPECT_EQ(job->ticket.documentName, "Microsoft Word - report.doc");
  // originalFileName keeps only the last component of the path given to Submit.
  EXPECT_EQ(job->ticket.originalFileName, "report.doc");
  EXPECT_EQ(job->ticket.user, CurrentUserName());
  EXPECT_FALSE(job->ticket.user.empty());
  EXPECT_EQ(job->ticket.format, "application/pdf");
  // size is the byte count of the body: "%PDF-1.4 x" is 10 bytes.
  EXPECT_EQ(job->ticket.size, 10u);
  // The submission time is 20 characters with 'T' at index 10 and a trailing 'Z', the shape
  // YYYY-MM-DDTHH:MM:SSZ.
  ASSERT_EQ(job->ticket.submitted.size(), 20u);
  EXPECT_EQ(job->ticket.submitted[10], 'T');
  EXPECT_EQ(job->ticket.submitted.back(), 'Z');
}

// A fax driver learns a job's number when the job is printed: the value may
// be changed for the next mail before this job is taken from the queue.
class ArrivalKeyTest : public RegistryHome {
 protected:
  static constexpr const char* kKey = "Software\\Fax\\PRINT";
  // Creates the key under the current-user hive if it is absent, then stores a string; an empty
  // name writes the key's default value.
  void SetValue(const std::string& name, const std::string& value) {
    reg::RegistryKey key;
    ASSERT_EQ(reg::Status::kOk, reg::RegistryKey::Create(reg::Hive::kCurrentUser, kKey, key));
    ASSERT_EQ(reg::Status::kOk, key.SetString(name, value));
  }
  // Same order rule as in the other fixture: dir_ must exist before queue_ reads its path.
  ScratchDirectory dir_;
  BuiltinQueue queue_{dir_.path()};
};

// Each Submit must copy the value in force at that moment. Changing the key after the last Submit
// must not touch tickets already queued.
TEST_F(ArrivalKeyTest, TicketKeepsTheValueTheKeyHeldWhenTheJobWasPrinted) {
  PrinterInfo fax;
  fax.name = "FRITZfax";
  fax.arrivalKey = kKey;
  ASSERT_TRUE(queue_.AddPrinter(fax).ok);
  PrinterInfo plain;
  plain.name = "Office";
  ASSERT_TRUE(queue_.AddPrinter(plain).ok);
  // OpenPrinter reads arrivalKey back from the stored printer settings.
  ASSERT_EQ(kKey, queue_.OpenPrinter("FRITZfax")->arrivalKey);

  struct Case {
    const char* namedValue;    // value under the document name, nullptr: none
    const char* defaultValue;  // the key's default value, nullptr: unchanged
    std::optional<std::string> captured;
  };
  // Traced: the first job finds no key and records nothing. The second and third take the value
  // named "brief.txt" that was set just before each. The fourth sets only the default, yet the
  // named value from the third case still applies.
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt},  // the key does not exist yet
      {"0401111", nullptr, "0401111"},
      {"0402222", nullptr, "0402222"},   // the next mail, same document name
      {nullptr, "0403333", "0402222"},   // a named value wins over the default
  };
  // Collects, in submission order, what each ticket should hold.
  std::vector<std::optional<std::string>> expected;
  for (const Case& c : cases) {
    if (c.namedValue) SetValue("brief.txt", c.namedValue);
    if (c.defaultValue) SetValue("", c.defaultValue);
    ASSERT_TRUE(queue_.Submit("FRITZfax", "text", "brief.txt", "brief.txt", "text/plain").ok);
    expected.push_back(c.captured);
  }
  // A job whose name has no value of its own takes the default value.
  ASSERT_TRUE(queue_.Submit("FRITZfax", "%PDF", "angebot.pdf", "angebot.pdf", "application/pdf").ok);
  // angebot.pdf has no named value of its own, so it gets the default set by the fourth case.
  expected.push_back("0403333");
  // Both values change after every submission. If tickets read the key when they are listed, each
  // entry would show "0409999" and the comparison would fail.
  SetValue("brief.txt", "0409999");
  SetValue("", "0409999");

  std::vector<std::optional<std::string>> captured;
  for (const JobTicket& t : queue_.PendingJobs("FRITZfax")) captured.push_back(t.arrivalValue);
  EXPECT_EQ(expected, captured);

  // A printer without an arrivalKey records no value.
  ASSERT_TRUE(queue_.Submit("Office", "text", "brief.txt", "brief.txt", "text/plain").ok);
  EXPECT_FALSE(queue_.PendingJobs("Office").at(0).arrivalValue);
}

TEST_F(BuiltinQueueTest, JobIdsNeverRepeatAfterJobsAreConsumed) {
  auto a = queue_.Submit("FRITZfax", "a", "a", "a", "text/plain");
  auto job = queue_.ClaimNextJob("FRITZfax");
  ASSERT_TRUE(job);
  queue_.CompleteJob(*job);
  // Even with the counter file lost, ids stay above the ones still on disk.
  auto b = queue_.Submit("FRITZfax", "b", "b", "b", "text/plain");
  // With the counter file gone, b's files are the only trace of ids already used, so c must be
  // numbered above b.
  fs::remove(dir_ / "FRITZfax/next-job-id");
  auto c = queue_.Submit("FRITZfax", "c", "c", "c", "text/plain");
  ASSERT_TRUE(a.ok && b.ok && c.ok);
  EXPECT_LT(a.jobId, b.jobId);
  EXPECT_LT(b.jobId, c.jobId);
}

// The count of this boot may be lost or stale after a crash (it is not
// synced); ids must still never repeat, and the synced mark is not rewritten
// for every job.
TEST_F(BuiltinQueueTest, JobIdsNeverRepeatWhateverBecameOfTheUnsyncedCount) {
  // After three normal jobs, each case damages the unsynced run file in a different way.
  const struct {
    const char* name;
    std::string runFile;  // empty: removed
  } cases[] = {
      {"count lost", ""},
      {"count of another boot", "2 00000000-0000-0000-0000-000000000000\n"},
      {"count cut short", "2 "},
      {"count unreadable", "x"},
  };
  const fs::path run = dir_ / "FRITZfax/next-job-id.run";
  const fs::path mark = dir_ / "FRITZfax/next-job-id";
  uint64_t last = 0;
  // Each case submits and completes three jobs, so no job file remains. It then damages the run
  // file, and one more Submit must still give an id above every earlier one. last carries across
  // cases, so ids also rise from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) {
      auto r = queue_.Submit("FRITZfax", "a", "a", "a", "text/plain");
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_GT(r.jobId, last);
      last = r.jobId;
      auto job = queue_.ClaimNextJob("FRITZfax");
      ASSERT_TRUE(job);
      queue_.CompleteJob(*job);
    }
    // An empty runFile means this case deletes the file instead of writing it.
    if (c.runFile.empty())
      fs::remove(run);
    else
      ASSERT_FALSE(sys::WriteFileAtomically(run.string(), c.runFile));
    auto after = queue_.Submit("FRITZfax", "b", "b", "b", "text/plain");
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_GT(after.jobId, last);
    last = after.jobId;
    // Nothing left on disk for the next case to count from.
    auto job = queue_.ClaimNextJob("FRITZfax");
    ASSERT_TRUE(job);
    queue_.CompleteJob(*job);
  }
  // Within a block the mark stays the very file it was.
  struct stat a{}, b{};
  // Equal inode numbers before and after one Submit show that job neither replaced nor recreated
  // the mark file.
  ASSERT_EQ(::stat(mark.c_str(), &a), 0);
  ASSERT_TRUE(queue_.Submit("FRITZfax", "c", "c", "c", "text/plain").ok);
  ASSERT_EQ(::stat(mark.c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino) << "the synced mark was written again for one job";
}

// Each job leaves exactly two files, named by the zero-padded id; job 1 is the first job on a
// fresh root.
TEST_F(BuiltinQueueTest, OnlyTicketAndDocumentAreLeftPerJob) {
  ASSERT_TRUE(queue_.Submit("FRITZfax", "x", "x.txt", "x.txt", "text/plain").ok);
  EXPECT_EQ(JobFiles(), (std::vector<std::string>{"0000000001.document", "0000000001.ticket"}));
}

// Three threads race to drain 40 jobs, each thread with its own queue object on the same root.
TEST_F(BuiltinQueueTest, ConcurrentConsumersClaimEachJobExactlyOnce) {
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(queue_.Submit("FRITZfax", "d", std::to_string(i), "f", "text/plain").ok);
  std::vector<std::vector<uint64_t>> claimed(3);
  std::vector<std::thread> consumers;
  for (auto& mine : claimed) {
    // mine is captured by reference; each vector is written by one thread only and read after
    // join.
    consumers.emplace_back([this, &mine] {
      BuiltinQueue own(dir_.path());  // as a separate process would
      while (auto job = own.ClaimNextJob("FRITZfax")) {
        mine.push_back(job->ticket.jobId);
        own.CompleteJob(*job);
      }
    });
  }
  for (auto& t : consumers) t.join();
  std::multiset<uint64_t> all;
  for (auto& mine : claimed) {
    // Within one consumer ids rise, since each claim takes the oldest job left.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(mine.begin(), mine.end());
  }
  // 40 claims and 40 distinct ids mean no job was lost and none was taken twice.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(std::set<uint64_t>(all.begin(), all.end()).size(), static_cast<std::size_t>(kJobs));
}

TEST_F(BuiltinQueueTest, ReleasedJobComesBackFirst) {
  queue_.Submit("FRITZfax", "1", "one", "one", "text/plain");
  queue_.Submit("FRITZfax", "2", "two", "two", "text/plain");
  auto job = queue_.ClaimNextJob("FRITZfax");
  ASSERT_TRUE(job);
  // A claimed job no longer counts as pending.
  EXPECT_EQ(queue_.PendingJobs("FRITZfax").size(), 1u);
  // Releasing puts the job back ahead of later ones, so the next claim gets "one" again.
  ASSERT_TRUE(queue_.ReleaseJob(*job));
  auto again = queue_.ClaimNextJob("FRITZfax");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ticket.documentName, "one");
}

// A ticket that will not parse is renamed to .bad and skipped, so the claim falls through to the
// next job.
TEST_F(BuiltinQueueTest, UnreadableTicketIsSetAsideNotBlocking) {
  queue_.Submit("FRITZfax", "1", "one", "one", "text/plain");
  queue_.Submit("FRITZfax", "2", "two", "two", "text/plain");
  ASSERT_FALSE(sys::WriteFileAtomically(dir_ / "FRITZfax/jobs/0000000001.ticket", "garbage"));
  auto job = queue_.ClaimNextJob("FRITZfax");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->ticket.documentName, "two");
  EXPECT_TRUE(fs::exists(dir_ / "FRITZfax/jobs/0000000001.bad"));
}

TEST_F(BuiltinQueueTest, MissingPrinterIsAnErrorAndWritesNothing) {
  // Submitting to an unknown printer fails with a message that names it and creates no directory
  // for it.
  auto r = queue_.Submit("LaserJet", "x", "x", "x", "text/plain");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("LaserJet"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "LaserJet"));
  EXPECT_FALSE(queue_.OpenPrinter("LaserJet"));
  // A name that climbs out of the printer directory is refused, although the printer it points at
  // exists.
  EXPECT_FALSE(queue_.OpenPrinter("../FRITZfax"));
  EXPECT_FALSE(queue_.ClaimNextJob("LaserJet"));
}

TEST_F(BuiltinQueueTest, DefaultPrinterIsPerQueueRootAndMustExist) {
  EXPECT_EQ(queue_.DefaultPrinter(), "");
  EXPECT_FALSE(queue_.SetDefaultPrinter("LaserJet").ok);
  PrinterInfo other;
  other.name = "LaserJet";
  ASSERT_TRUE(queue_.AddPrinter(other).ok);
  ASSERT_TRUE(queue_.SetDefaultPrinter("LaserJet").ok);
  // A second queue object on the same root sees the default, so the setting lives on disk.
  EXPECT_EQ(BuiltinQueue(dir_.path()).DefaultPrinter(), "LaserJet");
  ASSERT_TRUE(queue_.SetDefaultPrinter("FRITZfax").ok);
  EXPECT_EQ(queue_.DefaultPrinter(), "FRITZfax");
  // The default file is not mistaken for a printer.
  EXPECT_EQ(queue_.PrinterNames(), (std::vector<std::string>{"FRITZfax", "LaserJet"}));
  // Once the default printer's directory is deleted, DefaultPrinter returns empty rather than a
  // name that no longer exists.
  fs::remove_all(dir_ / "FRITZfax");
  EXPECT_EQ(queue_.DefaultPrinter(), "");
}

TEST_F(BuiltinQueueTest, OpenPrinterReadsLevelTwoFacts) {
  PrinterInfo info;
  info.name = "Fax 200";
  info.driverName = "Fine Fax";
  info.portName = "FAX2:";
  info.dpi = 200;
  ASSERT_TRUE(queue_.AddPrinter(info).ok);
  auto back = queue_.OpenPrinter("Fax 200");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->driverName, "Fine Fax");
  EXPECT_EQ(back->portName, "FAX2:");
  EXPECT_EQ(back->dpi, 200);
  // 210 mm at 200 dpi is 210 / 25.4 * 200 ≈ 1653.5 pixels; the expected 1653 drops the fraction.
  EXPECT_EQ(back->PageWidthPixels(), 1653);
}

}  // namespace
}  // namespace print
