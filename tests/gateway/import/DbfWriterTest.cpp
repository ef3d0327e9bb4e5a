// The dBase writer: value encoding, round trips through the reader, refused
// values that leave the file untouched, in-place changes, last-write times,
// and readers and writers working on one table at the same time.
#include "gateway/import/DbfWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "DbfTestFiles.h"
#include "gateway/import/DbfTable.h"

namespace import {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;

// One encoding case: a field declaration, the input text, the exact bytes expected on success, and
// a fragment of the refusal text. When a refusal is expected, the output bytes are not checked.
struct EncodeCase {
  const char* name;
  DbfFieldSpec spec;
  std::string value;
  std::string expected;  // the field's bytes, or empty when refused
  std::string error;     // part of the refusal text
};

// The cases expect these encodings: character values are left-aligned and blank-padded with high
// bytes kept, numeric values are right-aligned with the plus sign dropped, and decimals are padded
// to the declared count, so "1.5" in width 6 with 2 decimals gives "  1.50". Empty numeric and
// date values become blanks, and an empty logical becomes "?".
TEST(DbfFieldSpec, EncodesValuesIntoFixedWidthBytes) {
  const EncodeCase cases[] = {
      {"character padded", {"C", 'C', 6}, "ab", "ab    ", ""},
      {"character exact width", {"C", 'C', 2}, "ab", "ab", ""},
      {"character too long", {"C", 'C', 2}, "abc", "", "longer than field C"},
      {"character zero byte", {"C", 'C', 4}, std::string("a\0b", 3), "", "zero byte"},
      {"character high bytes kept", {"C", 'C', 3}, "\xe4\xf6", "\xe4\xf6 ", ""},
      {"numeric right aligned", {"N", 'N', 4}, "12", "  12", ""},
      {"numeric negative", {"N", 'N', 4}, "-3", "  -3", ""},
      {"numeric plus sign dropped", {"N", 'N', 3}, "+5", "  5", ""},
      {"numeric decimals padded", {"N", 'N', 6, 2}, "1.5", "  1.50", ""},
      {"numeric integer given decimals", {"N", 'N', 6, 2}, "7", "  7.00", ""},
      {"numeric too many decimals", {"N", 'N', 6, 2}, "1.234", "", "more than 2 decimals"},
      {"numeric too wide", {"N", 'N', 3}, "1234", "", "too wide"},
      {"numeric not a number", {"N", 'N', 3}, "1a", "", "not a number"},
      {"numeric lone dot", {"N", 'N', 3}, ".", "", "not a number"},
      {"numeric empty is blank", {"N", 'N', 3}, "", "   ", ""},
      {"date", {"D", 'D', 8}, "20261212", "20261212", ""},
      {"date empty", {"D", 'D', 8}, "", "        ", ""},
      {"date not digits", {"D", 'D', 8}, "2026-1-1", "", "YYYYMMDD"},
      {"logical", {"L", 'L', 1}, "T", "T", ""},
      {"logical empty", {"L", 'L', 1}, "", "?", ""},
      {"logical unknown", {"L", 'L', 1}, "X", "", "not a logical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every declaration here must pass the check first, so a refusal can only come from the value.
    ASSERT_EQ(CheckFieldSpec(c.spec), "");
    // Filling with '#' makes any byte the encoder leaves unwritten show up in the comparison.
    std::string out(c.spec.length, '#');
    const std::string error = EncodeFieldValue(c.spec, c.value, out.data());
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(out, c.expected);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// Each declaration must be refused. The list covers names that are empty, 11 characters long,
// lower case, starting with a digit or containing '-'. It also covers character widths 0 and 255,
// numeric width 20, 2 decimals in width 3, date width 6, logical width 2, a memo field, and
// decimals on a character field.
TEST(DbfFieldSpec, RefusesDeclarationsTheWriterCannotKeep) {
  const DbfFieldSpec bad[] = {
      {"", 'C', 1},          {"ELEVENCHARS", 'C', 1}, {"lower", 'C', 1}, {"1ST", 'C', 1},
      {"A-B", 'C', 1},       {"C", 'C', 0},           {"C", 'C', 255},   {"N", 'N', 20},
      {"N", 'N', 3, 2},      {"D", 'D', 6},           {"L", 'L', 2},     {"M", 'M', 10},
      {"C", 'C', 5, 1},
  };
  for (const auto& spec : bad) {
    SCOPED_TRACE(spec.name + " " + spec.type);
    EXPECT_NE(CheckFieldSpec(spec), "");
  }
}

// The record length is 1 + 10 + 5 + 8 + 8 + 1 = 33 and the header is 32 + 5 * 32 + 1 = 193 bytes.
// Both numbers feed the file-size check below.
const std::vector<DbfFieldSpec> kFields = {
    {"NAME", 'C', 10}, {"COUNT", 'N', 5}, {"AMOUNT", 'N', 8, 2}, {"DAY", 'D', 8}, {"FLAG", 'L', 1}};

TEST(DbfWriter, AppendedRecordsReadBackThroughTheReader) {
  ScratchDir dir;
  const std::string path = dir.File("t.dbf");
  DbfWriter writer;
  ASSERT_EQ(writer.Open(path, kFields), "");
  // Append returns a result carrying ok(), the new record's index and the error text.
  auto first = writer.Append({{"NAME", "Meier"}, {"COUNT", "12"}, {"AMOUNT", "3.5"}, {"DAY", "20261212"}, {"FLAG", "T"}});
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.index, 0u);
  auto second = writer.Append({{"NAME", "Kurz"}});
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_EQ(second.index, 1u);

  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x03);
  EXPECT_EQ(bytes.back(), '\x1a');
  const std::size_t headerLength = 32 + 32 * kFields.size() + 1;
  // The expected size is 193 header bytes, two 33-byte records and the end mark: 260 bytes.
  EXPECT_EQ(bytes.size(), headerLength + 2 * 33 + 1);

  DbfTable table;
  ASSERT_EQ(table.Open(path), 0) << table.LastError();
  ASSERT_EQ(table.RecordCount(), 2u);
  DbfRecord record;
  table.ReadRecord(0, record);
  EXPECT_EQ(record.deletionFlag, ' ');
  EXPECT_EQ(table.GetField(record, "NAME"), "Meier");
  EXPECT_EQ(table.GetField(record, "COUNT"), "12");
  // AMOUNT is stored as "    3.50", but the reader's numeric conversion drops the fraction.
  EXPECT_EQ(table.GetField(record, "AMOUNT"), "3");
  EXPECT_EQ(record.RawBytes(record.fields[2]), "    3.50");
  EXPECT_EQ(table.GetField(record, "DAY"), "20261212");
  EXPECT_EQ(table.GetField(record, "FLAG"), "T");
  table.ReadRecord(1, record);
  EXPECT_EQ(table.GetField(record, "NAME"), "Kurz");
  // The fields left out of the second Append were written as their empty encodings, which read
  // back as "0", "" and "?".
  EXPECT_EQ(table.GetField(record, "COUNT"), "0");
  EXPECT_EQ(table.GetField(record, "DAY"), "");
  EXPECT_EQ(table.GetField(record, "FLAG"), "?");
}

TEST(DbfWriter, ReopensAnExistingTableAndRefusesOtherFields) {
  ScratchDir dir;
  const std::string path = dir.File("t.dbf");
  {
    DbfWriter writer;
    ASSERT_EQ(writer.Open(path, kFields), "");
    ASSERT_TRUE(writer.Append({{"NAME", "one"}}).ok());
  }
  DbfWriter again;
  ASSERT_EQ(again.Open(path, kFields), "");
  // Reopening with the same fields continues after the existing record, so the new index is 1.
  EXPECT_EQ(again.Append({{"NAME", "two"}}).index, 1u);

  auto other = kFields;
  other[0].length = 11;
  DbfWriter mismatched;
  // Only NAME's width differs (11 instead of 10), and Open must refuse the existing file. Append
  // on the writer whose Open failed must also fail.
  EXPECT_NE(mismatched.Open(path, other), "");
  EXPECT_FALSE(mismatched.Append({{"NAME", "x"}}).ok());

  testing::WriteBytes(dir.File("garbage.dbf"), "not a table");
  DbfWriter onGarbage;
  EXPECT_NE(onGarbage.Open(dir.File("garbage.dbf"), kFields), "");
  // A refused Open must leave a file that is not a table byte for byte as it was.
  EXPECT_EQ(ReadBytes(dir.File("garbage.dbf")), "not a table");
}

TEST(DbfWriter, RefusedValuesLeaveTheFileAsItWas) {
  ScratchDir dir;
  const std::string path = dir.File("t.dbf");
  DbfWriter writer;
  ASSERT_EQ(writer.Open(path, kFields), "");
  ASSERT_TRUE(writer.Append({{"NAME", "keep"}}).ok());
  const std::string before = ReadBytes(path);
  // The cases are a value too long for NAME, an unknown field, and one bad value beside a good
  // one. None may change the file, whether sent through Append or through Update of record 0.
  const DbfWriter::Values refused[] = {
      {{"NAME", "much too long for ten"}},
      {{"NOSUCH", "x"}},
      {{"NAME", "ok"}, {"COUNT", "many"}},
  };
  for (const auto& values : refused) {
    auto result = writer.Append(values);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(writer.Update(0, values), "");
    EXPECT_EQ(ReadBytes(path), before);
  }
  // Only record 0 exists, so index 1 is out of range for both Update and MarkDeleted.
  EXPECT_NE(writer.Update(1, {{"NAME", "x"}}), "");
  EXPECT_NE(writer.MarkDeleted(1), "");
  EXPECT_EQ(ReadBytes(path), before);
}

TEST(DbfWriter, UpdatesAndDeletesInPlace) {
  ScratchDir dir;
  const std::string path = dir.File("t.dbf");
  DbfWriter writer;
  ASSERT_EQ(writer.Open(path, kFields), "");
  ASSERT_TRUE(writer.Append({{"NAME", "a"}, {"COUNT", "1"}}).ok());
  ASSERT_TRUE(writer.Append({{"NAME", "b"}, {"COUNT", "2"}}).ok());
  // Update names only COUNT, so NAME must keep "a". MarkDeleted keeps the record's data and the
  // record count.
  ASSERT_EQ(writer.Update(0, {{"COUNT", "99"}}), "");
  ASSERT_EQ(writer.MarkDeleted(1), "");

  DbfTable table;
  ASSERT_EQ(table.Open(path), 0);
  EXPECT_EQ(table.RecordCount(), 2u);
  DbfRecord record;
  table.ReadRecord(0, record);
  EXPECT_FALSE(record.IsDeleted());
  EXPECT_EQ(table.GetField(record, "NAME"), "a");
  EXPECT_EQ(table.GetField(record, "COUNT"), "99");
  table.ReadRecord(1, record);
  EXPECT_TRUE(record.IsDeleted());
  EXPECT_EQ(table.GetField(record, "NAME"), "b");
}

// The stat result is not checked, so a failed stat gives the zeroed time.
struct timespec ModificationTime(const std::string& path) {
  struct stat st{};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

// Strictly later: seconds first, then nanoseconds within the same second.
bool Later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

TEST(DbfWriter, EveryChangeMovesTheLastWriteTimeForward) {
  ScratchDir dir;
  const std::string path = dir.File("t.dbf");
  DbfWriter writer;
  writer.SetSyncWrites(false);
  ASSERT_EQ(writer.Open(path, kFields), "");
  auto previous = ModificationTime(path);
  // The 30 changes run back to back and cycle through append, update of record 0 and deletion of
  // record 0. Deleting an already deleted record (i = 5, 8, ...) must still move the time forward.
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    switch (i % 3) {
      case 0: ASSERT_TRUE(writer.Append({{"NAME", "x"}}).ok()); break;
      case 1: ASSERT_EQ(writer.Update(0, {{"COUNT", std::to_string(i)}}), ""); break;
      case 2: ASSERT_EQ(writer.MarkDeleted(0), ""); break;
    }
    const auto now = ModificationTime(path);
    EXPECT_TRUE(Later(now, previous));
    previous = now;
  }
}

// A reader that follows the header's count while a writer appends and then
// finishes each record in place must only ever see whole records: each has
// its number in NAME, and STATUS and its detail DAY agree. The reader runs
// once as it is configured by default (no read-ahead while the file is being
// written) and once keeping runs of records whenever the clock has moved past
// the last change, so read-ahead meets the writer too.
TEST(DbfWriter, ConcurrentReaderNeverSeesATornRecord) {
  // A reader configuration: the quiet period passed to SetReadAhead together with a name for the
  // trace.
  struct Mode {
    const char* name;
    std::chrono::milliseconds quietPeriod;
  };
  for (const Mode mode : {Mode{"default read-ahead", DbfRecordReader::kDefaultQuietPeriod},
                          Mode{"read-ahead without quiet period", std::chrono::milliseconds(0)}}) {
    SCOPED_TRACE(mode.name);
    ScratchDir dir;
    const std::string path = dir.File("journal.dbf");
    // Each record is 1 + 10 + 1 + 8 + 200 = 220 bytes. The PAD letter and the NAME number tie
    // every byte of a record to its index.
    const std::vector<DbfFieldSpec> fields = {
        {"NAME", 'C', 10}, {"STATUS", 'C', 1}, {"DAY", 'D', 8}, {"PAD", 'C', 200}};
    DbfWriter writer;
    ASSERT_EQ(writer.Open(path, fields), "");
    constexpr int kRecords = 1000;
    std::atomic<bool> done{false};
    std::string writerError;
    // Each record is appended in state "1"/"11111111" and then updated to "2"/"22222222". The loop
    // stops at the first error, which the main thread reads only after join.
    std::thread appender([&] {
      for (int i = 0; i < kRecords && writerError.empty(); ++i) {
        auto result = writer.Append({{"NAME", std::to_string(i)}, {"STATUS", "1"}, {"DAY", "11111111"},
                                     {"PAD", std::string(200, static_cast<char>('a' + i % 26))}});
        if (!result.ok()) writerError = result.error;
        else writerError = writer.Update(result.index, {{"STATUS", "2"}, {"DAY", "22222222"}});
      }
      done = true;
    });

    int torn = 0;
    uint32_t seen = 0;
    int passes = 0;
    // Each pass opens a fresh table with read-ahead on. An Open that fails while the writer is
    // busy counts as torn.
    auto readPass = [&] {
      DbfTable table;
      table.SetReadAhead(true, mode.quietPeriod);
      if (table.Open(path) != 0) {
        ++torn;
        return;
      }
      DbfRecord record;
      for (uint32_t i = 0; i < table.RecordCount(); ++i) {
        table.ReadRecord(i, record);
        const std::string status = table.GetField(record, "STATUS");
        const std::string day = table.GetField(record, "DAY");
        // A record is whole only if its number, its PAD letter and one of the two consistent
        // STATUS/DAY pairs all match. A mixed pair would show a half-applied update.
        const bool whole = record.present && table.GetField(record, "NAME") == std::to_string(i) &&
                           ((status == "1" && day == "11111111") || (status == "2" && day == "22222222")) &&
                           table.GetField(record, "PAD") == std::string(200, static_cast<char>('a' + i % 26));
        if (!whole) ++torn;
      }
      seen = std::max(seen, table.RecordCount());
      ++passes;
    };
    while (!done) readPass();
    appender.join();
    // One more pass after the writer has finished, so the full count of 1000 is seen.
    readPass();
    ASSERT_EQ(writerError, "");
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(seen, static_cast<uint32_t>(kRecords));
    // More than one successful pass means at least one pass opened the table before the writer was
    // done.
    EXPECT_GT(passes, 1);
  }
}

// Two threads each open their own writer on one file and append 200 records. The result must hold
// all 400 records with 400 distinct names ("a0".."a199", "b0".."b199"), and the end mark must
// still be last.
TEST(DbfWriter, TwoWritersOnOneTableLoseNothing) {
  ScratchDir dir;
  const std::string path = dir.File("t.dbf");
  constexpr int kEach = 200;
  auto appendMany = [&](const std::string& tag, std::string* error) {
    DbfWriter writer;
    writer.SetSyncWrites(false);
    if (auto e = writer.Open(path, kFields); !e.empty()) {
      *error = e;
      return;
    }
    for (int i = 0; i < kEach && error->empty(); ++i)
      *error = writer.Append({{"NAME", tag + std::to_string(i)}}).error;
  };
  std::string errorA, errorB;
  std::thread a(appendMany, "a", &errorA);
  std::thread b(appendMany, "b", &errorB);
  a.join();
  b.join();
  ASSERT_EQ(errorA, "");
  ASSERT_EQ(errorB, "");
  DbfTable table;
  ASSERT_EQ(table.Open(path), 0);
  ASSERT_EQ(table.RecordCount(), 2u * kEach);
  std::set<std::string> names;
  DbfRecord record;
  for (uint32_t i = 0; i < table.RecordCount(); ++i) {
    table.ReadRecord(i, record);
    names.insert(table.GetField(record, "NAME"));
  }
  EXPECT_EQ(names.size(), 2u * kEach);
  EXPECT_EQ(ReadBytes(path).back(), '\x1a');
}

}  // namespace
}  // namespace import
