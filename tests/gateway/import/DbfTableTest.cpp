// The journal reader against hand-built tables (type conversions, limits,
// deletion flag, name matching, refused headers) and the shared dBase files.
#include "gateway/import/DbfTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "DbfTestFiles.h"

namespace import {
namespace {

using testing::BuildRawTable;
using testing::RawField;
using testing::ScratchDir;
using testing::WriteBytes;

struct ConversionCase {
  const char* name;
  char type;
  std::string raw;  // exactly the field's bytes
  std::string expected;
};

// Each case writes a one-field table whose width is the raw text's length, then expects these
// conversions: character fields lose trailing blanks and stop at a zero byte, numeric fields
// become integer text with the fraction dropped toward zero ("-0.9" gives "0") and blanks or
// garbage give "0", and memo and float fields give empty text.
TEST(DbfTable, ConvertsEachFieldByType) {
  const ConversionCase cases[] = {
      {"character trailing blanks cut", 'C', "Meier     ", "Meier"},
      {"character all blanks", 'C', "          ", ""},
      {"character keeps inner and leading blanks", 'C', " a b  ", " a b"},
      {"character ends at zero byte", 'C', std::string("ab\0cd", 5), "ab"},
      {"numeric leading blanks", 'N', "  12", "12"},
      {"numeric negative", 'N', "-3", "-3"},
      {"numeric fraction dropped", 'N', "4.5", "4"},
      {"numeric plus sign and zeros", 'N', " +007", "7"},
      {"numeric negative zero", 'N', "-0.9", "0"},
      {"numeric blank is zero", 'N', "     ", "0"},
      {"numeric garbage is zero", 'N', "x12", "0"},
      {"numeric wider than 64 bits kept exact", 'N', "123456789012345678901234", "123456789012345678901234"},
      {"logical first byte", 'L', "T", "T"},
      {"logical zero byte", 'L', std::string(1, '\0'), ""},
      {"date as text", 'D', "20261212", "20261212"},
      {"type zero as text", '\0', "xyz ", "xyz"},
      {"memo gives empty", 'M', "        12", ""},
      {"float gives empty", 'F', "  1.5", ""},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The width must fit the descriptor's single length byte; the longest case here is the 24-byte
    // numeric.
    const auto len = static_cast<uint8_t>(c.raw.size());
    // The leading blank is the deletion flag byte, so each record is 1 + len bytes, which is the
    // record length BuildRawTable computes.
    WriteBytes(dir.File("t.dbf"), BuildRawTable({{"F", c.type, len}}, {" " + c.raw}));
    DbfTable table;
    ASSERT_EQ(table.Open(dir.File("t.dbf")), 0) << table.LastError();
    DbfRecord record;
    EXPECT_EQ(table.ReadRecord(0, record), 0);
    EXPECT_TRUE(record.present);
    EXPECT_EQ(table.GetField(record, "F"), c.expected);
    // GetField converts the value, while RawBytes must return the stored bytes untouched, such as
    // the blanks and the zero byte that GetField cuts.
    EXPECT_EQ(record.RawBytes(record.fields[0]), c.raw);
  }
}

// The record length is 1 + 6 + 3 + 1 = 11. Record 0 splits into flag ' ', DATEI "a.sff ", PAGES "
// 22" and STATUS " ". Record 1 splits into '*', "b.sff ", " 1 " and "9".
TEST(DbfTable, FieldsLieOneAfterAnotherAndNamesMatchExactly) {
  ScratchDir dir;
  WriteBytes(dir.File("t.dbf"),
             BuildRawTable({{"DATEI", 'C', 6}, {"PAGES", 'N', 3}, {"STATUS", 'C', 1}},
                           {" a.sff  22 ", "*b.sff  1 9"}));
  DbfTable table;
  ASSERT_EQ(table.Open(dir.File("t.dbf")), 0);
  EXPECT_EQ(table.RecordCount(), 2u);
  DbfRecord record;
  table.ReadRecord(0, record);
  EXPECT_FALSE(record.IsDeleted());
  EXPECT_EQ(record.fieldCount, 3u);
  EXPECT_EQ(table.GetField(record, "DATEI"), "a.sff");
  EXPECT_EQ(table.GetField(record, "PAGES"), "22");
  EXPECT_EQ(table.GetField(record, "STATUS"), "");
  // Names match whole and case-sensitive: lower case, a prefix of a real name and an unknown name
  // all give empty text.
  EXPECT_EQ(table.GetField(record, "datei"), "");
  EXPECT_EQ(table.GetField(record, "DATE"), "");
  EXPECT_EQ(table.GetField(record, "NOSUCH"), "");

  // The same record object is reused; a deleted record is still decoded.
  table.ReadRecord(1, record);
  EXPECT_TRUE(record.IsDeleted());
  EXPECT_EQ(record.deletionFlag, '*');
  EXPECT_EQ(table.GetField(record, "DATEI"), "b.sff");
  EXPECT_EQ(table.GetField(record, "PAGES"), "1");
  EXPECT_EQ(table.GetField(record, "STATUS"), "9");
}

TEST(DbfTable, FirstOfTwoFieldsWithTheSameNameWins) {
  ScratchDir dir;
  // The record is flag ' ' followed by "1 " and "2 ". Only the first "A" may be found, so the
  // expected value is "1".
  WriteBytes(dir.File("t.dbf"), BuildRawTable({{"A", 'C', 2}, {"A", 'C', 2}}, {" 1 2 "}));
  DbfTable table;
  ASSERT_EQ(table.Open(dir.File("t.dbf")), 0);
  DbfRecord record;
  table.ReadRecord(0, record);
  EXPECT_EQ(table.GetField(record, "A"), "1");
}

// With 255 one-byte fields the header is 32 + 255 * 32 + 1 = 8193 bytes and the record is 256
// bytes.
TEST(DbfTable, DescriptorSlotLimit) {
  ScratchDir dir;
  std::vector<RawField> fields;
  for (int i = 0; i < 255; ++i) fields.push_back({"F" + std::to_string(i), 'C', 1});
  std::string record = " ";
  // The values cycle 'a'..'z', so F254 holds 'a' + 254 % 26 = 'u'.
  for (int i = 0; i < 255; ++i) record.push_back(static_cast<char>('a' + i % 26));
  WriteBytes(dir.File("255.dbf"), BuildRawTable(fields, {record}));
  DbfTable table;
  ASSERT_EQ(table.Open(dir.File("255.dbf")), 0) << table.LastError();
  EXPECT_EQ(table.Fields().size(), 255u);
  DbfRecord read;
  table.ReadRecord(0, read);
  EXPECT_EQ(table.GetField(read, "F254"), std::string(1, static_cast<char>('a' + 254 % 26)));

  // 256 descriptors: the terminator would be slot 257.
  fields.push_back({"F255", 'C', 1});
  WriteBytes(dir.File("256.dbf"), BuildRawTable(fields, {record + "z"}));
  // The same object still holds the 255-field table, so a failed Open must also drop that earlier
  // table, leaving it closed with zero records.
  EXPECT_EQ(table.Open(dir.File("256.dbf")), 1);
  EXPECT_FALSE(table.IsOpen());
  EXPECT_EQ(table.RecordCount(), 0u);
  EXPECT_NE(table.LastError().find("terminator"), std::string::npos);
}

struct RefusedCase {
  const char* name;
  std::string bytes;
};

// The good table is 32 header bytes, 64 descriptor bytes and the terminator (97), then 8 record
// bytes and the end mark. Each cut or override below lands in a different part of that layout. For
// example, 72 bytes stop inside the second descriptor, 96 bytes hold both descriptors without the
// terminator, and a header length of 64 points into the descriptors.
TEST(DbfTable, RefusesFilesItCannotReadSafely) {
  const std::vector<RawField> two = {{"A", 'C', 4}, {"B", 'N', 3}};
  const std::string good = BuildRawTable(two, {" abcd 12"});
  const RefusedCase cases[] = {
      {"empty file", ""},
      {"header cut short", good.substr(0, 20)},
      {"descriptor cut short", good.substr(0, 32 + 40)},
      {"no terminator before end of file", good.substr(0, 32 + 64)},
      {"header length inside the descriptors", BuildRawTable(two, {" abcd 12"}, 64, -1)},
      {"record length shorter than the fields", BuildRawTable(two, {" abcd 12"}, -1, 5)},
      {"record length zero", BuildRawTable(two, {" abcd 12"}, -1, 0)},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir.File("bad.dbf"), c.bytes);
    DbfTable table;
    EXPECT_EQ(table.Open(dir.File("bad.dbf")), 1);
    EXPECT_FALSE(table.IsOpen());
    EXPECT_FALSE(table.LastError().empty());
  }
  DbfTable table;
  // A path that does not exist fails Open with the same code 1.
  EXPECT_EQ(table.Open(dir.File("missing.dbf")), 1);
}

// The file is 97 + 2 * 8 + 1 = 114 bytes. Cutting 5 bytes removes the end mark and half of record
// 1, while the header still claims two records.
TEST(DbfTable, RecordsBeyondTheDataAreEmpty) {
  ScratchDir dir;
  std::string bytes = BuildRawTable({{"A", 'C', 4}, {"B", 'N', 3}}, {" abcd 12", " efgh 34"});
  bytes.resize(bytes.size() - 5);  // second record cut, end mark gone
  WriteBytes(dir.File("t.dbf"), bytes);
  DbfTable table;
  ASSERT_EQ(table.Open(dir.File("t.dbf")), 0);
  ASSERT_EQ(table.RecordCount(), 2u);
  DbfRecord record;
  table.ReadRecord(0, record);
  EXPECT_TRUE(record.present);
  EXPECT_EQ(table.GetField(record, "A"), "abcd");
  // Index 1 is cut short, index 2 lies past the header's count, and 0xFFFFFFFF is the largest
  // index. Each read must still return 0 and give an empty, absent record.
  for (uint32_t index : {1u, 2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(table.ReadRecord(index, record), 0);
    EXPECT_FALSE(record.present);
    EXPECT_EQ(record.deletionFlag, '\0');
    EXPECT_EQ(table.GetField(record, "A"), "");
    EXPECT_EQ(table.GetField(record, "B"), "");
  }
}

// After Close, the field list is gone, and reads answer like reads past the data: 0 with the
// record absent.
TEST(DbfTable, CloseForgetsTheTable) {
  ScratchDir dir;
  WriteBytes(dir.File("t.dbf"), BuildRawTable({{"A", 'C', 1}}, {" x"}));
  DbfTable table;
  ASSERT_EQ(table.Open(dir.File("t.dbf")), 0);
  table.Close();
  EXPECT_FALSE(table.IsOpen());
  EXPECT_TRUE(table.Fields().empty());
  DbfRecord record;
  EXPECT_EQ(table.ReadRecord(0, record), 0);
  EXPECT_FALSE(record.present);
}

// The shared dBase files: every field and the record count their summary
// gives, and every record readable.
struct Summary {
  // Taken from the "Records:" line of a summary file.
  uint32_t records = 0;
  struct Field {
    std::string name;
    char type;
    int length;
  };
  std::vector<Field> fields;
};

// Reads the summary line by line. The "Records:" line gives the count through stoul, which throws
// if no number follows. Lines after the first "-----" line that match "name type length decimals"
// (for example "NAME C 10 0") become fields, and the decimals are matched but not kept. A summary
// file that cannot be opened yields no fields, which the caller's ASSERT_FALSE catches.
Summary ReadSummary(const std::string& path) {
  std::ifstream in(path);
  Summary summary;
  std::string line;
  bool inFields = false;
  const std::regex fieldLine(R"(^(\S+)\s+([A-Z0-9])\s+(\d+)\s+(\d+)\s*$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.rfind("Records:", 0) == 0) summary.records = std::stoul(line.substr(8));
    if (line.rfind("-----", 0) == 0) {
      inFields = true;
    } else if (inFields && std::regex_match(line, m, fieldLine)) {
      summary.fields.push_back({m[1], m[2].str()[0], std::stoi(m[3])});
    }
  }
  return summary;
}

// Reports false as soon as any byte is 0x80 or above.
bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// For each stem, the summary file and the .dbf file share one base path under PELL_TESTDATA_DIR.
// Field count, type and length must match in order. Names are compared only when the summary's
// name is ASCII, and every record below the count must be present.
TEST(DbfTable, ReadsTheSharedDbaseFiles) {
  const char* stems[] = {"dbase_03", "dbase_03_cyrillic", "dbase_83", "dbase_8b", "cp1251"};
  for (const char* stem : stems) {
    SCOPED_TRACE(stem);
    const std::string base = std::string(PELL_TESTDATA_DIR) + "/dbf/" + stem;
    const Summary summary = ReadSummary(base + "_summary.txt");
    ASSERT_FALSE(summary.fields.empty());
    DbfTable table;
    ASSERT_EQ(table.Open(base + ".dbf"), 0) << table.LastError();
    EXPECT_EQ(table.RecordCount(), summary.records);
    ASSERT_EQ(table.Fields().size(), summary.fields.size());
    for (std::size_t i = 0; i < summary.fields.size(); ++i) {
      if (IsAscii(summary.fields[i].name)) {
        EXPECT_EQ(table.Fields()[i].name, summary.fields[i].name);
      }
      EXPECT_EQ(table.Fields()[i].type, summary.fields[i].type);
      EXPECT_EQ(table.Fields()[i].length, summary.fields[i].length);
    }
    DbfRecord record;
    for (uint32_t i = 0; i < table.RecordCount(); ++i) {
      table.ReadRecord(i, record);
      EXPECT_TRUE(record.present) << "record " << i;
    }
  }
}

TEST(DbfTable, KnownValuesOfTheSharedFiles) {
  DbfTable table;
  ASSERT_EQ(table.Open(std::string(PELL_TESTDATA_DIR) + "/dbf/dbase_03.dbf"), 0);
  DbfRecord record;
  table.ReadRecord(0, record);
  // The first of the two Point_ID fields (C) wins over the numeric one.
  EXPECT_EQ(table.GetField(record, "Point_ID"), "0507121");
  EXPECT_EQ(table.GetField(record, "Date_Visit"), "20050712");
  EXPECT_EQ(table.GetField(record, "GPS_Week"), "1331");
}

}  // namespace
}  // namespace import
