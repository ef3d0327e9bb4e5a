// faxsim on its printer: the printer is created at start, a job taken by a
// run that ended mid-job is queued again, and waiting jobs become faxes.
#include "faxsim/FaxPrinterService.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gateway/import/DbfTable.h"
#include "platform/print/BuiltinQueue.h"

namespace faxsim {
namespace {

namespace fs = std::filesystem;

TEST(FaxPrinterService, RequeuesAJobLeftClaimedAndSendsIt) {
  std::string home = fs::temp_directory_path() / "faxsvc_XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  // Set before the services start, to the same directory the queue below is opened on.
  setenv("PELL_PRINTERS_DIR", (home + "/printers").c_str(), 1);
  FaxJournal journal;
  ASSERT_EQ(journal.Open(home + "/fax/FritzFax.dbf"), "");
  // The read end of this pipe is handed to both services; nothing is ever written to the other
  // end.
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  // The name lookup returns "0401234" for brief.txt only; the other two callbacks return true and
  // a fixed number on every call.
  FaxSimulator simulator(
      journal, {}, [](const std::string& name) { return name == "brief.txt" ? "0401234" : ""; },
      [](std::chrono::milliseconds) { return true; }, [] { return int64_t{1'800'000'000}; });

  FaxPrinterService first("FRITZfax", simulator, stop[0]);
  ASSERT_EQ(first.Start(), "");
  print::BuiltinQueue queue(home + "/printers");
  ASSERT_TRUE(queue.OpenPrinter("FRITZfax"));
  std::ofstream(home + "/brief.txt") << "Text";
  ASSERT_TRUE(queue.Submit("FRITZfax", home + "/brief.txt", "brief.txt", "brief.txt", "text/plain").ok);
  // Claiming the job by hand leaves it taken but unfinished, as a run that ended mid-job would; it
  // is no longer pending.
  ASSERT_TRUE(queue.ClaimNextJob("FRITZfax"));  // an earlier run took it, then ended
  ASSERT_TRUE(queue.PendingJobs("FRITZfax").empty());

  FaxPrinterService second("FRITZfax", simulator, stop[0]);
  ASSERT_EQ(second.Start(), "");
  // Starting a second service must put the claimed job back in the queue.
  ASSERT_EQ(queue.PendingJobs("FRITZfax").size(), 1u);
  EXPECT_EQ(second.Run(/*once=*/true), 0);
  EXPECT_TRUE(queue.PendingJobs("FRITZfax").empty());

  import::DbfTable table;
  ASSERT_EQ(table.Open(journal.Path()), 0);
  ASSERT_EQ(table.RecordCount(), 1u);
  import::DbfRecord record;
  table.ReadRecord(0, record);
  // One journal record, carrying the looked-up number and the document name as its comment.
  EXPECT_EQ(table.GetField(record, "STATUS"), "2");
  EXPECT_EQ(table.GetField(record, "RUFNUMMER"), "0401234");
  EXPECT_EQ(table.GetField(record, "KOMMENTAR"), "brief.txt");
  // The job directory must be empty once the fax is sent.
  for (const auto& entry : fs::directory_iterator(home + "/printers/FRITZfax/jobs"))
    ADD_FAILURE() << "left in the queue: " << entry.path();

  close(stop[0]);
  close(stop[1]);
  fs::remove_all(home);
}

}  // namespace
}  // namespace faxsim
