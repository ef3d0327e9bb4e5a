// SyncBatch: staged files appear only at the commit, a file to remove goes
// only with its unit's files in place, and the redo record finishes a commit
// that a crash interrupted without losing or doubling a unit.
#include "platform/sys/SyncBatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/sys/AtomicFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& path) {
  std::string text;
  // ReadWholeFile returns an error code, so a nonzero result gives the marker "<missing>", which
  // compares unequal to any expected content.
  return sys::ReadWholeFile(path, text) ? "<missing>" : text;
}

// The temporary stream truncates or creates the file and is closed at the end of the statement, so
// the text is on disk before the next line runs.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Names in `dir` that a commit must not leave behind.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    // A name counts as leftover if it contains ".tmp" anywhere or is exactly batch.redo, covering
    // staged temporaries and the redo record.
    if (name.find(".tmp") != std::string::npos || name == "batch.redo") names.push_back(name);
  }
  return names;
}

// Each test gets its own temporary directory with empty jobs and spool subdirectories; the redo
// record sits beside them, not inside.
class SyncBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(jobs_);
    fs::create_directories(spool_);
  }
  testing_support::TempDir dir_;
  // Members initialize in declaration order, so dir_ exists before these paths are built from it
  // with its / operator.
  std::string jobs_ = dir_ / "jobs";
  std::string spool_ = dir_ / "spool";
  std::string redo_ = dir_ / "batch.redo";
};

TEST_F(SyncBatchTest, CommitShowsEveryUnitWholeAndThenRemovesItsMail) {
  Write(spool_ + "/m1.eml", "mail 1");
  Write(spool_ + "/m2.eml", "mail 2");
  Write(spool_ + "/kept.eml", "mail 3");
  sys::SyncBatch batch(redo_);
  ASSERT_FALSE(batch.StageFiles({{jobs_ + "/1.document", "doc 1"}, {jobs_ + "/1.ticket", "ticket 1"}}));
  batch.EndUnit(spool_ + "/m1.eml");
  ASSERT_FALSE(batch.StageFiles({{jobs_ + "/2.document", "doc 2"}, {jobs_ + "/2.ticket", "ticket 2"}}));
  batch.EndUnit(spool_ + "/m2.eml");
  batch.EndUnit({});  // a mail kept for later: nothing staged, nothing removed
  // The unit closed with nothing staged is not counted, so three EndUnit calls give 2 units.
  EXPECT_EQ(2u, batch.Units());
  EXPECT_EQ(4u, batch.StagedFiles());
  // Nothing of a job is visible before the commit, and every mail is still there.
  EXPECT_FALSE(fs::exists(jobs_ + "/1.ticket"));
  EXPECT_FALSE(fs::exists(jobs_ + "/1.document"));
  EXPECT_TRUE(fs::exists(spool_ + "/m1.eml"));

  // Commit returns an error code, so false means success.
  ASSERT_FALSE(batch.Commit());
  EXPECT_EQ("doc 1", Read(jobs_ + "/1.document"));
  EXPECT_EQ("ticket 1", Read(jobs_ + "/1.ticket"));
  EXPECT_EQ("doc 2", Read(jobs_ + "/2.document"));
  EXPECT_EQ("ticket 2", Read(jobs_ + "/2.ticket"));
  EXPECT_FALSE(fs::exists(spool_ + "/m1.eml"));
  EXPECT_FALSE(fs::exists(spool_ + "/m2.eml"));
  EXPECT_TRUE(fs::exists(spool_ + "/kept.eml"));
  // Removed mails are listed in unit order, and the kept mail is absent because its unit named
  // nothing to remove.
  EXPECT_EQ((std::vector<std::string>{spool_ + "/m1.eml", spool_ + "/m2.eml"}), batch.TakeRemoved());
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(jobs_));
  // The redo record is gone after a successful commit.
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir_.Path()));
  // The unit count resets to 0 once committed.
  EXPECT_EQ(0u, batch.Units());
}

TEST_F(SyncBatchTest, AMailReplacedSinceItsUnitClosedStays) {
  Write(spool_ + "/m1.eml", "mail 1");
  sys::SyncBatch batch(redo_);
  ASSERT_FALSE(batch.StageFile(jobs_ + "/1.ticket", "ticket 1"));
  batch.EndUnit(spool_ + "/m1.eml");
  // A new mail under the old name (a new file, not the one processed).
  fs::remove(spool_ + "/m1.eml");
  Write(spool_ + "/m1.eml.new", "a newer mail");
  fs::rename(spool_ + "/m1.eml.new", spool_ + "/m1.eml");
  // The commit still succeeds and shows the ticket; only the removal is skipped, because the file
  // now at the spool name is not the one the unit closed with.
  ASSERT_FALSE(batch.Commit());
  EXPECT_EQ("ticket 1", Read(jobs_ + "/1.ticket"));
  EXPECT_EQ("a newer mail", Read(spool_ + "/m1.eml"));
  EXPECT_TRUE(batch.TakeRemoved().empty());
}

TEST_F(SyncBatchTest, AUnitWhoseRenameFailsKeepsItsMailAndShowsNoTicket) {
  Write(spool_ + "/m1.eml", "mail 1");
  Write(spool_ + "/m2.eml", "mail 2");
  fs::create_directories(jobs_ + "/1.ticket/blocked");  // a rename over it fails
  sys::SyncBatch batch(redo_);
  ASSERT_FALSE(batch.StageFiles({{jobs_ + "/1.document", "doc 1"}, {jobs_ + "/1.ticket", "ticket 1"}}));
  batch.EndUnit(spool_ + "/m1.eml");
  ASSERT_FALSE(batch.StageFiles({{jobs_ + "/2.document", "doc 2"}, {jobs_ + "/2.ticket", "ticket 2"}}));
  batch.EndUnit(spool_ + "/m2.eml");
  // The return value is not checked; what matters is the outcome per unit: unit 1 keeps its mail
  // and shows no ticket, while unit 2 completes.
  batch.Commit();
  EXPECT_TRUE(fs::is_directory(jobs_ + "/1.ticket"));
  EXPECT_TRUE(fs::exists(spool_ + "/m1.eml"));
  EXPECT_EQ("ticket 2", Read(jobs_ + "/2.ticket"));
  EXPECT_FALSE(fs::exists(spool_ + "/m2.eml"));
  // No temporaries are left even for the unit whose rename failed.
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(jobs_));
}

// A print command submits its own job: the batch commits in the middle of a
// mail for it. The mail may leave only if no part of it was lost there.
TEST_F(SyncBatchTest, ACommitInTheMiddleOfAUnitShowsItsFilesAndAFailureThereKeepsItsMail) {
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the commit in the middle fails" : "the commit in the middle succeeds");
    fs::remove_all(jobs_);
    fs::create_directories(jobs_);
    Write(spool_ + "/m1.eml", "mail 1");
    const std::string redoDirectory = dir_ / "redo";
    fs::remove_all(redoDirectory);
    // In the failing pass the redo directory is absent, so the first commit cannot write its
    // record and fails.
    if (!failing) fs::create_directories(redoDirectory);
    sys::SyncBatch batch(redoDirectory + "/batch.redo");
    ASSERT_FALSE(batch.StageFile(jobs_ + "/1.ticket", "first document"));
    EXPECT_EQ(failing, static_cast<bool>(batch.Commit()));
    EXPECT_EQ(!failing, fs::exists(jobs_ + "/1.ticket"));
    // Created in both passes so the second commit can write its record and succeed.
    fs::create_directories(redoDirectory);
    ASSERT_FALSE(batch.StageFile(jobs_ + "/2.ticket", "second document"));
    batch.EndUnit(spool_ + "/m1.eml");
    EXPECT_FALSE(batch.Commit());
    EXPECT_EQ("second document", Read(jobs_ + "/2.ticket"));
    // The mail stays exactly when the earlier commit inside the same unit failed, since part of
    // that unit was lost there.
    EXPECT_EQ(failing, fs::exists(spool_ + "/m1.eml"));
    // The first commit error is handed out once and then cleared, as the next call shows.
    EXPECT_EQ(failing, static_cast<bool>(batch.TakeFirstError()));
    EXPECT_FALSE(batch.TakeFirstError());
    EXPECT_EQ(failing ? std::vector<std::string>{} : std::vector<std::string>{spool_ + "/m1.eml"}, batch.TakeRemoved());
    // TakeRemoved also empties its list.
    EXPECT_TRUE(batch.TakeRemoved().empty());
  }
}

TEST_F(SyncBatchTest, WhatIsNotCommittedLeavesNoTraceButItsSavesStillRun) {
  Write(spool_ + "/m1.eml", "mail 1");
  int saves = 0;
  {
    sys::SyncBatch batch(redo_);
    ASSERT_FALSE(batch.StageFiles({{jobs_ + "/1.document", "doc 1"}, {jobs_ + "/1.ticket", "ticket 1"}}));
    batch.EndUnit(spool_ + "/m1.eml");
    // Staged after the last EndUnit, so this file belongs to no closed unit.
    ASSERT_FALSE(batch.StageFile(jobs_ + "/2.document", "staged after the last unit"));
    batch.SaveAtCommit(&saves, [&saves] { ++saves; });
  }
  // Destroying the batch without a commit still runs the pending save once, but shows no staged
  // file, removes no mail and leaves no redo record.
  EXPECT_EQ(1, saves);
  EXPECT_TRUE(fs::is_empty(jobs_));
  EXPECT_EQ("mail 1", Read(spool_ + "/m1.eml"));
  EXPECT_FALSE(fs::exists(redo_));
}

TEST_F(SyncBatchTest, ARecordThatCannotBeWrittenShowsNothingAndRemovesNothing) {
  Write(spool_ + "/m1.eml", "mail 1");
  // The record's directory does not exist, so the record cannot be written.
  sys::SyncBatch batch(dir_ / "no such directory/batch.redo");
  ASSERT_FALSE(batch.StageFiles({{jobs_ + "/1.document", "doc 1"}, {jobs_ + "/1.ticket", "ticket 1"}}));
  batch.EndUnit(spool_ + "/m1.eml");
  // Commit reports the error, and neither the job files nor the mail removal happen.
  EXPECT_TRUE(batch.Commit());
  EXPECT_TRUE(fs::is_empty(jobs_));
  EXPECT_EQ("mail 1", Read(spool_ + "/m1.eml"));
  EXPECT_TRUE(batch.TakeRemoved().empty());
}

TEST_F(SyncBatchTest, SavesRunOnceEachAtTheCommitAndWriteForReal) {
  sys::SyncBatch batch(redo_);
  int first = 0, second = 0;
  std::vector<sys::SyncBatch*> currentDuringSave;
  // Three registrations under the same key &first yield one run at the commit.
  for (int i = 0; i < 3; ++i)
    batch.SaveAtCommit(&first, [&] {
      ++first;
      currentDuringSave.push_back(sys::SyncBatch::Current());
    });
  batch.SaveAtCommit(&second, [&] { ++second; });
  EXPECT_EQ(0, first);
  ASSERT_FALSE(batch.Commit());
  EXPECT_EQ(1, first);
  EXPECT_EQ(1, second);
  // A save inside the commit is not staged into the batch it commits.
  EXPECT_EQ(std::vector<sys::SyncBatch*>{nullptr}, currentDuringSave);
  // Once the commit is done, the batch is current again on this thread.
  EXPECT_EQ(&batch, sys::SyncBatch::Current());
  // A second commit does not rerun saves that already ran.
  ASSERT_FALSE(batch.Commit());
  EXPECT_EQ(1, first);
}

TEST_F(SyncBatchTest, TheBatchIsCurrentOnlyOnItsOwnThreadAndNests) {
  EXPECT_EQ(nullptr, sys::SyncBatch::Current());
  {
    sys::SyncBatch outer(redo_);
    EXPECT_EQ(&outer, sys::SyncBatch::Current());
    sys::SyncBatch* seenElsewhere = &outer;
    // Current is per thread: a new thread sees nullptr while outer is current here.
    std::thread([&] { seenElsewhere = sys::SyncBatch::Current(); }).join();
    EXPECT_EQ(nullptr, seenElsewhere);
    {
      // Constructing a batch makes it current, and destroying the inner one makes outer current
      // again.
      sys::SyncBatch inner(dir_ / "inner.redo");
      EXPECT_EQ(&inner, sys::SyncBatch::Current());
    }
    EXPECT_EQ(&outer, sys::SyncBatch::Current());
  }
  EXPECT_EQ(nullptr, sys::SyncBatch::Current());
}

// A record as a commit writes it, and what a crash left beside it.
struct CrashState {
  const char* name;
  // Which of the two files were still staged temporaries and which were already renamed into place
  // when the crash hit.
  bool documentStaged, documentRenamed, ticketStaged, ticketRenamed;
  // Whether a different file was written under the mail's spool name after the record.
  bool mailReplaced;
  // What the redo must leave.
  bool jobVisible;
  bool mailStays;
};

TEST_F(SyncBatchTest, RedoFinishesWhatACrashInterruptedWithoutLosingOrDoublingAMail) {
  // A unit with a file in neither its temporary nor its final place cannot be completed, so
  // neither file appears and the mail stays; otherwise the missing renames are redone and the mail
  // goes.
  const CrashState cases[] = {
      {"crash right after the record", true, false, true, false, false, true, false},
      {"crash after the document's rename", false, true, true, false, false, true, false},
      {"crash after both renames", false, true, false, true, false, true, false},
      {"a staged document swept as an old leftover", false, false, true, false, false, false, true},
      {"the spool name taken by a newer mail", true, false, true, false, true, true, true},
  };
  for (const CrashState& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(jobs_);
    fs::remove_all(spool_);
    fs::create_directories(jobs_);
    fs::create_directories(spool_);
    const std::string mail = spool_ + "/m\t1.eml";  // a tab, escaped in the record
    Write(mail, "mail 1");
    struct stat st {};
    // lstat gives the inode, size and modification time that the record stores to identify this
    // exact mail file.
    ASSERT_EQ(0, ::lstat(mail.c_str(), &st));
    const std::string docTemp = jobs_ + "/1.document.tmpAAAAAA", ticketTemp = jobs_ + "/1.ticket.tmpBBBBBB";
    // Header, then a unit with two file lines of temporary and final path separated by tabs, a
    // remove line with the escaped spool path, inode, size and mtime in nanoseconds, then end; an
    // mtime of 5 s and 7 ns is written as 5000000007.
    Write(redo_, "pellgate-sync-batch 1\nunit\nfile\t" + docTemp + "\t" + jobs_ + "/1.document\nfile\t" + ticketTemp +
                     "\t" + jobs_ + "/1.ticket\nremove\t" + spool_ + "/m\\t1.eml\t" + std::to_string(st.st_ino) + "\t" +
                     std::to_string(st.st_size) + "\t" +
                     std::to_string(st.st_mtim.tv_sec * 1'000'000'000ULL + st.st_mtim.tv_nsec) + "\nend\n");
    if (c.documentStaged) Write(docTemp, "doc 1");
    if (c.documentRenamed) Write(jobs_ + "/1.document", "doc 1");
    if (c.ticketStaged) Write(ticketTemp, "ticket 1");
    if (c.ticketRenamed) Write(jobs_ + "/1.ticket", "ticket 1");
    // Removing and rewriting puts a different file under the same name, which the redo must leave
    // in place.
    if (c.mailReplaced) {
      fs::remove(mail);
      Write(mail, "a newer mail");
    }

    std::vector<std::string> removed;
    // No error is expected, and each mail the redo removes is appended to removed.
    EXPECT_FALSE(sys::RedoSyncBatch(redo_, &removed));
    EXPECT_EQ(c.jobVisible, fs::exists(jobs_ + "/1.ticket"));
    EXPECT_EQ(c.jobVisible, fs::exists(jobs_ + "/1.document"));
    if (c.jobVisible) EXPECT_EQ("ticket 1", Read(jobs_ + "/1.ticket"));
    EXPECT_EQ(c.mailStays, fs::exists(mail));
    EXPECT_EQ(c.mailStays ? 0u : 1u, removed.size());
    // Temporaries are cleaned up in every case, including the unit that could not be completed.
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(jobs_));
    // The record is deleted once acted on.
    EXPECT_FALSE(fs::exists(redo_));
    // Done once: a second redo finds nothing to do.
    EXPECT_FALSE(sys::RedoSyncBatch(redo_));
  }
}

TEST_F(SyncBatchTest, ARecordThatDoesNotParseIsNeitherActedOnNorRemoved) {
  Write(spool_ + "/m1.eml", "mail 1");
  // Malformed in turn: empty, a wrong header, a file line with one path, a non-numeric inode, an
  // unknown escape \q, and a unit without its end line.
  const char* records[] = {
      "",
      "something else\nend\n",
      "pellgate-sync-batch 1\nunit\nfile\tonly one path\nend\n",
      "pellgate-sync-batch 1\nunit\nremove\tm1\tnot a number\t1\t1\nend\n",
      "pellgate-sync-batch 1\nunit\nremove\tm1\\q\t1\t1\t1\nend\n",
      "pellgate-sync-batch 1\nunit\n",  // cut short
  };
  for (const char* record : records) {
    SCOPED_TRACE(record);
    Write(redo_, record);
    // Each such record gives illegal_byte_sequence and stays byte for byte as written, so nothing
    // of it is applied.
    EXPECT_EQ(std::make_error_code(std::errc::illegal_byte_sequence), sys::RedoSyncBatch(redo_));
    EXPECT_EQ(record, Read(redo_));
  }
  EXPECT_EQ("mail 1", Read(spool_ + "/m1.eml"));
  fs::remove(redo_);
  EXPECT_FALSE(sys::RedoSyncBatch(redo_));  // no record: nothing to do
}

}  // namespace
