// The one-line form of a journal record.
#include "faxsim/JournalListing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gateway/import/DbfWriter.h"

namespace faxsim {
namespace {

// Record 0 holds a tab, a backslash, CR and LF, which the line escapes as \t, \\, \r and \n; the
// trailing blank does not appear. Record 1 is marked deleted, shown by " *" after its index, and
// its unset numeric field N reads as 0.
TEST(JournalListing, OneLinePerRecordWithEscapes) {
  std::string dir = std::filesystem::temp_directory_path() / "listing_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/t.dbf";
  import::DbfWriter writer;
  ASSERT_EQ(writer.Open(path, {{"A", 'C', 12}, {"N", 'N', 3}}), "");
  ASSERT_TRUE(writer.Append({{"A", "x\ty\\z\r\n "}, {"N", "7"}}).ok());
  ASSERT_TRUE(writer.Append({{"A", "gone"}}).ok());
  ASSERT_EQ(writer.MarkDeleted(1), "");

  import::DbfTable table;
  ASSERT_EQ(table.Open(path), 0);
  import::DbfRecord record;
  table.ReadRecord(0, record);
  EXPECT_EQ(FormatJournalLine(record, 0), "0\tA=x\\ty\\\\z\\r\\n\tN=7");
  table.ReadRecord(1, record);
  EXPECT_EQ(FormatJournalLine(record, 1), "1 *\tA=gone\tN=0");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace faxsim
