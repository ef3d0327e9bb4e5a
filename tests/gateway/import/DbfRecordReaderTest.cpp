// Read-ahead in the journal reader: records served from a run read earlier
// must equal what one locked read per record gives, on the shared dBase files
// and on a generated journal, and any change to the file after the run was
// read must show in the next record read.
#include "gateway/import/DbfRecordReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "DbfTestFiles.h"
#include "faxsim/FaxJournal.h"
#include "gateway/import/DbfTable.h"
#include "gateway/import/DbfWriter.h"

namespace import {
namespace {

using namespace std::chrono_literals;
using testing::BuildRawTable;
using testing::ScratchDir;
using testing::WriteBytes;

// With no quiet period a run is kept once the coarse clock, which stamps file
// times, has moved past the file's last change.
void WaitUntilFileAtRest(const std::string& path) {
  struct stat status{};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > status.st_ctim.tv_sec ||
        (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec > status.st_ctim.tv_nsec))
      return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "clock did not pass the file's change time";
    std::this_thread::yield();
  }
}

// A journal as faxsim writes it, with deleted and finished-in-place records
// and a last record cut short by the end of the file.
std::string WriteJournal(const ScratchDir& dir, uint32_t records) {
  const std::string path = dir.File("FritzFax.dbf");
  DbfWriter writer;
  writer.SetSyncWrites(false);
  EXPECT_EQ(writer.Open(path, faxsim::JournalFieldSpecs()), "");
  for (uint32_t i = 0; i < records; ++i) {
    const auto result = writer.Append(
        {{"DATUM", "20261212"}, {"ZEIT", "13:05"}, {"RUFNUMMER", std::to_string(40000000 + i * 7)},
         {"RECEIVEID", i % 3 ? "" : "+49 40 " + std::to_string(i)}, {"MYNUMBER", "0401234"},
         {"DATEI", dir.path() + "/fax_" + std::to_string(i) + ".pdf"}, {"KOMMENTAR", std::string(i % 254, 'k')},
         {"PAGES", std::to_string(i % 40)}, {"STATUS", i % 2 ? "1" : "a"}, {"LOESCHEN", i % 5 ? "F" : ""},
         {"FAXSPEED", "14400"}, {"GEBUEHREN", std::to_string(i % 100) + ".25"}});
    EXPECT_TRUE(result.ok()) << result.error;
    if (i % 2) {
      EXPECT_EQ(writer.Update(i, {{"STATUS", i % 3 ? "2" : "9"}, {"ERROR", "busy"}}), "");
    }
    if (i % 7 == 3) {
      EXPECT_EQ(writer.MarkDeleted(i), "");
    }
  }
  writer.Close();
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(100, 'x');
  return path;
}

// Reads `order` with both tables and compares everything a caller can see.
void ExpectSameRecords(const DbfTable& plain, const DbfTable& ahead, const std::vector<uint32_t>& order) {
  DbfRecord a, b;
  for (uint32_t index : order) {
    plain.ReadRecord(index, a);
    ahead.ReadRecord(index, b);
    ASSERT_EQ(a.present, b.present) << "record " << index;
    ASSERT_EQ(a.deletionFlag, b.deletionFlag) << "record " << index;
    ASSERT_EQ(a.raw, b.raw) << "record " << index;
    ASSERT_EQ(a.fieldCount, b.fieldCount);
    ASSERT_EQ(a.fields.size(), b.fields.size());
    for (std::size_t f = 0; f < a.fields.size(); ++f) {
      const std::string& name = a.fields[f].descriptor->name;
      ASSERT_EQ(a.fields[f].value, b.fields[f].value) << "record " << index << " field " << name;
      ASSERT_EQ(a.fields[f].rawOffset, b.fields[f].rawOffset);
      ASSERT_EQ(b.RawBytes(b.fields[f]), a.RawBytes(a.fields[f]));
      ASSERT_EQ(plain.GetField(a, name), ahead.GetField(b, name)) << "record " << index << " field " << name;
    }
  }
}

struct Order {
  const char* name;
  std::function<std::vector<uint32_t>(uint32_t count)> make;
  bool forward;  // front to back: read-ahead must serve most records
};

const Order kOrders[] = {
    {"front to back and past the end",
     [](uint32_t n) {
       std::vector<uint32_t> v;
       for (uint32_t i = 0; i < n + 3; ++i) v.push_back(i);
       return v;
     },
     true},
    {"back to front",
     [](uint32_t n) {
       std::vector<uint32_t> v;
       for (uint32_t i = n + 1; i-- > 0;) v.push_back(i);
       return v;
     },
     false},
    {"jumps, repeats and the last index",
     [](uint32_t n) {
       std::vector<uint32_t> v;
       for (uint32_t i = 0; i < n; i += 3) v.insert(v.end(), {i, i, i + 1, i / 2});
       v.push_back(0xFFFFFFFFu);
       return v;
     },
     false},
};

void CompareReadingOrders(const std::string& path) {
  WaitUntilFileAtRest(path);
  for (const auto& order : kOrders) {
    SCOPED_TRACE(order.name);
    DbfTable plain, ahead;
    plain.SetReadAhead(false);
    ahead.SetReadAhead(true, 0ms);
    ASSERT_EQ(plain.Open(path), 0) << plain.LastError();
    ASSERT_EQ(ahead.Open(path), 0) << ahead.LastError();
    const auto indexes = order.make(plain.RecordCount());
    ExpectSameRecords(plain, ahead, indexes);
    EXPECT_EQ(plain.FileReads(), indexes.size());
    // (Past the end every index is a read of its own: tiny tables show nothing.)
    if (order.forward && plain.RecordCount() >= 10) {
      EXPECT_LT(ahead.FileReads() * 2, plain.FileReads()) << "read-ahead was not used";
    }
  }
}

TEST(DbfReadAhead, GivesWhatOneReadPerRecordGivesOnTheSharedFiles) {
  for (const char* stem : {"dbase_03", "dbase_03_cyrillic", "dbase_83", "dbase_8b", "cp1251"}) {
    SCOPED_TRACE(stem);
    ScratchDir dir;
    // A copy, so that the quiet period is about this file and not the share's.
    const std::string path = dir.File("t.dbf");
    WriteBytes(path, testing::ReadBytes(std::string(PELL_TESTDATA_DIR) + "/dbf/" + stem + ".dbf"));
    CompareReadingOrders(path);
  }
}

TEST(DbfReadAhead, GivesWhatOneReadPerRecordGivesOnAGeneratedJournal) {
  ScratchDir dir;
  const std::string path = WriteJournal(dir, 1500);
  CompareReadingOrders(path);
}

TEST(DbfReadAhead, RecordsWithZeroBytesEndTheirTextAsWithoutReadAhead) {
  ScratchDir dir;
  std::vector<std::string> records;
  for (int i = 0; i < 300; ++i)
    records.push_back(i % 4 ? " abc  12 T" : std::string(" a\0c \0 5\0T", 10));
  const std::string path = dir.File("t.dbf");
  WriteBytes(path, BuildRawTable({{"A", 'C', 5}, {"N", 'N', 3}, {"L", 'L', 1}}, records));
  CompareReadingOrders(path);
}

// A journal written a moment ago is read as it is being written: one locked
// read per record, nothing kept.
TEST(DbfReadAhead, AFileChangedWithinTheQuietPeriodIsReadRecordByRecord) {
  ScratchDir dir;
  const std::string path = WriteJournal(dir, 200);
  DbfTable table;
  ASSERT_EQ(table.Open(path), 0);
  DbfRecord record;
  for (uint32_t i = 0; i < table.RecordCount(); ++i) table.ReadRecord(i, record);
  EXPECT_EQ(table.FileReads(), table.RecordCount());
}

struct ChangeCase {
  const char* name;
  std::function<void(DbfWriter& writer, const std::string& path)> change;
  std::function<void(const DbfTable& table, const DbfRecord& second)> check;
};

// Writes over the second record's STATUS without the lock and without the
// writer, as another program might.
void OverwriteStatusUnlocked(const std::string& path, const DbfTable& table, char status) {
  std::size_t offset = table.HeaderLength() + table.RecordLength() + 1;
  for (const auto& field : table.Fields()) {
    if (field.name == "STATUS") break;
    offset += field.length;
  }
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &status, 1, static_cast<off_t>(offset)), 1);
  close(fd);
}

TEST(DbfReadAhead, AChangeAfterTheRunWasReadShowsInTheNextRecord) {
  const ChangeCase cases[] = {
      {"finished in place",
       [](DbfWriter& writer, const std::string&) { ASSERT_EQ(writer.Update(1, {{"STATUS", "9"}}), ""); },
       [](const DbfTable& table, const DbfRecord& second) { EXPECT_EQ(table.GetField(second, "STATUS"), "9"); }},
      {"marked deleted",
       [](DbfWriter& writer, const std::string&) { ASSERT_EQ(writer.MarkDeleted(1), ""); },
       [](const DbfTable&, const DbfRecord& second) { EXPECT_TRUE(second.IsDeleted()); }},
      {"cut short by another program",
       [](DbfWriter&, const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 2000), 0); },
       [](const DbfTable& table, const DbfRecord& second) {
         EXPECT_FALSE(second.present);
         EXPECT_EQ(table.GetField(second, "STATUS"), "");
       }},
      {"written over by another program without the lock",
       [](DbfWriter&, const std::string& path) {
         DbfTable layout;
         ASSERT_EQ(layout.Open(path), 0);
         OverwriteStatusUnlocked(path, layout, 'b');
       },
       [](const DbfTable& table, const DbfRecord& second) { EXPECT_EQ(table.GetField(second, "STATUS"), "b"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = WriteJournal(dir, 3);
    WaitUntilFileAtRest(path);
    DbfTable table;
    table.SetReadAhead(true, 0ms);
    ASSERT_EQ(table.Open(path), 0);
    DbfRecord first, second;
    table.ReadRecord(0, first);
    table.ReadRecord(1, second);
    ASSERT_EQ(table.FileReads(), 1u) << "both records should come from one run";
    ASSERT_EQ(table.GetField(second, "STATUS"), "2");

    DbfWriter writer;
    ASSERT_EQ(writer.Open(path, faxsim::JournalFieldSpecs()), "");
    c.change(writer, path);
    table.ReadRecord(1, second);
    c.check(table, second);
  }
}

// A pass going forward over a journal at rest asks the file for its status
// once per run while the run is trusted, and for every record when nothing is
// trusted; either way it gives what one read per record gives.
TEST(DbfReadAhead, AForwardPassChecksTheFileOncePerRunWhileTheRunIsTrusted) {
  struct TrustCase {
    const char* name;
    std::chrono::milliseconds trust;
    bool checkPerRecord;
  };
  ScratchDir dir;
  const std::string path = WriteJournal(dir, 600);
  WaitUntilFileAtRest(path);
  DbfTable layout;
  ASSERT_EQ(layout.Open(path), 0);
  const std::size_t length = layout.RecordLength();
  const uint32_t count = layout.RecordCount();
  for (const TrustCase& c : {TrustCase{"trusted for an hour", std::chrono::hours(1), false},
                             TrustCase{"nothing trusted", 0ms, true}}) {
    SCOPED_TRACE(c.name);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    DbfRecordReader reader;
    reader.SetReadAhead(true, 0ms, c.trust);
    reader.Attach(fd, length);
    std::string got(length, '\0');
    std::string expected(length, '\0');
    for (uint32_t i = 0; i < count; ++i) {
      const unsigned long long offset = layout.HeaderLength() + static_cast<unsigned long long>(i) * length;
      ASSERT_TRUE(reader.Read(offset, got.data())) << "record " << i;
      ASSERT_EQ(pread(fd, expected.data(), length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
      ASSERT_EQ(got, expected) << "record " << i;
    }
    ASSERT_GT(reader.FileReads(), 1u);
    ASSERT_LT(reader.FileReads() * 10, count) << "read-ahead was not used";
    if (c.checkPerRecord)
      EXPECT_EQ(reader.StatusChecks(), count);
    else
      EXPECT_EQ(reader.StatusChecks(), reader.FileReads());
    close(fd);
  }
}

// With nothing trusted, a record not yet taken from the run shows a change
// made after the run was read, even in a pass going forward.
TEST(DbfReadAhead, WithoutTrustTheNextRecordOfAForwardPassShowsAChange) {
  ScratchDir dir;
  const std::string path = WriteJournal(dir, 3);
  WaitUntilFileAtRest(path);
  DbfTable layout;
  ASSERT_EQ(layout.Open(path), 0);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DbfRecordReader reader;
  reader.SetReadAhead(true, 0ms, 0ms);
  reader.Attach(fd, layout.RecordLength());
  std::string record(layout.RecordLength(), '\0');
  ASSERT_TRUE(reader.Read(layout.HeaderLength(), record.data()));
  ASSERT_EQ(reader.FileReads(), 1u);
  OverwriteStatusUnlocked(path, layout, 'b');
  ASSERT_TRUE(reader.Read(layout.HeaderLength() + layout.RecordLength(), record.data()));
  DbfRecord second;
  layout.ReadRecord(1, second);
  EXPECT_EQ(layout.GetField(second, "STATUS"), "b");
  EXPECT_EQ(record, second.raw);
  close(fd);
}

}  // namespace
}  // namespace import
