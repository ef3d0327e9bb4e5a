/*
 * Checks how cover pages are found and installed. A directory is scanned for RTF files, whose
 * names without the extension form the list. The first word of a mail subject, or a sender's entry
 * in the fax user list, selects a page's full path. Shipped pages are copied in without
 * overwriting edited ones. The fixture writes five files and a directory named like an RTF file,
 * then builds the list once; Names reflects the directory only after RebuildCoverPageList.
 */
#include "gateway/dispatch/CoverPages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/print/ScratchDirectory.h"
#include "platform/sys/AtomicFile.h"

namespace dispatch {
namespace {

// dir_ is declared before pages_, so it is built first and pages_ can be given its path.
class CoverPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // WriteFileAtomically's result is false on success, hence ASSERT_FALSE.
    for (const char* name : {"Kunde.rtf", "empty.rtf", "Deckblatt.RTF", "notes.txt", "v1.2.rtf"})
      ASSERT_FALSE(sys::WriteFileAtomically(dir_ / name, "{\\rtf1 #text#}"));
    // A directory whose name ends in .rtf must not be listed.
    std::filesystem::create_directory(dir_ / "folder.rtf");
    pages_.RebuildCoverPageList();
  }
  ScratchDirectory dir_;
  CoverPages pages_{dir_.path()};
};

TEST_F(CoverPagesTest, ListHoldsRtfFilesWithoutTheirExtension) {
  // notes.txt and the directory are left out, the upper-case .RTF is accepted, and v1.2 keeps its
  // inner dot. The names come in byte order, upper case before lower. A directory that does not
  // exist gives an empty list.
  EXPECT_EQ(pages_.Names(), (std::vector<std::string>{"Deckblatt", "Kunde", "empty", "v1.2"}));
  CoverPages missing(dir_ / "gone");
  missing.RebuildCoverPageList();
  EXPECT_TRUE(missing.Names().empty());
}

// A removed file and a new file show up only after the list is rebuilt.
TEST_F(CoverPagesTest, ListIsRebuiltFromTheDirectory) {
  std::filesystem::remove(dir_ / "Kunde.rtf");
  ASSERT_FALSE(sys::WriteFileAtomically(dir_ / "Neu.rtf", "{\\rtf1 x}"));
  pages_.RebuildCoverPageList();
  EXPECT_EQ(pages_.Names(), (std::vector<std::string>{"Deckblatt", "Neu", "empty", "v1.2"}));
}

// The first word is matched ignoring case, but the returned path uses the subject's spelling plus
// ".rtf". Surrounding blanks are ignored. A longer word, attached punctuation or a match in a
// later word selects nothing.
TEST_F(CoverPagesTest, SubjectFirstWordSelects) {
  struct Case {
    const char* subject;
    const char* page;  // file name in the directory, "" for none
  } cases[] = {
      {"kunde Angebot 12", "kunde.rtf"},  // written as in the subject
      {"KUNDE", "KUNDE.rtf"},
      {"   Kunde   ", "Kunde.rtf"},
      {"Angebot kunde", ""},            // only the first word counts
      {"Kundenliste", ""},
      {"Kunde:", ""},
      {"", ""},
      {"    ", ""},
      {"v1.2 draft", "v1.2.rtf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    // A full path inside the directory, or an empty string for no page.
    std::string expected = *c.page ? dir_ / c.page : std::string();
    EXPECT_EQ(pages_.CoverPageFromSubject(c.subject), expected);
  }
}

// Entries are colon-separated: the sender comes first and the front page third. Blanks around the
// sender are trimmed, and the sender must match exactly, case included. The first matching entry
// wins. A blank page field gives no page, and a named page is returned even if no such file
// exists.
TEST_F(CoverPagesTest, SenderFrontPageFromTheFaxUserList) {
  const std::vector<std::string> users = {
      "anna@example.com:100: :anna:pw:0",
      "bob@example.com:200:Kunde:bob:pw:0",
      " carl@example.com :300:Privat:carl:pw:1",
      "bob@example.com:400:Deckblatt:bob2:pw:0",
  };
  struct Case {
    const char* sender;
    const char* page;
  } cases[] = {
      {"bob@example.com", "Kunde.rtf"},       // first entry wins
      {"carl@example.com", "Privat.rtf"},     // not checked against the list
      {"anna@example.com", ""},               // no front page set
      {"Bob@example.com", ""},                // case-sensitive
      {"nobody@example.com", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    std::string expected = *c.page ? dir_ / c.page : std::string();
    EXPECT_EQ(pages_.CoverPageForSender(c.sender, users), expected);
  }
}

TEST(CoverPageSeeding, CopiesShippedPagesButKeepsEditedOnes) {
  ScratchDirectory dir;
  const std::string shipped = std::string(PELL_SOURCE_DIR) + "/resources/frontpage";
  std::filesystem::create_directories(dir / "frontpage");
  ASSERT_FALSE(sys::WriteFileAtomically(dir / "frontpage/Cover.rtf", "edited"));
  // The edited Cover.rtf already present is kept. The other three shipped files are copied, and
  // the count of files copied is returned.
  EXPECT_EQ(SeedCoverPages(shipped, CoverPageDirectory(dir.path())), 3);  // empty.rtf, Deckblatt.rtf, fax.rtf
  std::string kept;
  ASSERT_FALSE(sys::ReadWholeFile(dir / "frontpage/Cover.rtf", kept));
  EXPECT_EQ(kept, "edited");
  CoverPages pages(CoverPageDirectory(dir.path()));
  pages.RebuildCoverPageList();
  EXPECT_EQ(pages.Names(), (std::vector<std::string>{"Cover", "Deckblatt", "empty", "fax"}));
  // A second seeding finds every file present and copies none.
  EXPECT_EQ(SeedCoverPages(shipped, CoverPageDirectory(dir.path())), 0);
}

}  // namespace
}  // namespace dispatch
