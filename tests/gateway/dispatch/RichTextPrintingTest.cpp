// Text and RTF documents printed behind cover pages, read back from the job's PDF.
#include "gateway/dispatch/RichTextPrinting.h"

#include <gtest/gtest.h>

#include "platform/print/BuiltinQueue.h"
#include "platform/print/PdfFacts.h"
#include "platform/print/ScratchDirectory.h"
#include "platform/sys/AtomicFile.h"

namespace dispatch {
namespace {

// PELL_SOURCE_DIR comes from the build; the trailing slash lets tests append a cover file name
// directly.
const std::string kShipped = std::string(PELL_SOURCE_DIR) + "/resources/frontpage/";

// Each test gets a fresh scratch directory holding a queue with the printer FRITZfax; the backend
// and the queue share the printers directory, so a job the backend submits can be claimed from the
// queue.
class RichTextPrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    print::PrinterInfo info;
    info.name = "FRITZfax";
    ASSERT_TRUE(queue_.AddPrinter(info).ok);
    // Both message kinds are captured in order so tests can compare exactly what the user was
    // told.
    messages_.activity = [this](const std::string& s) { activity_.push_back(s); };
    messages_.notice = [this](const std::string& s) { notices_.push_back(s); };
  }

  std::string Write(const std::string& name, const std::string& content) {
    // A false return from WriteFileAtomically is treated as success here, as everywhere in these
    // tests.
    EXPECT_FALSE(sys::WriteFileAtomically(dir_ / name, content));
    return dir_ / name;
  }

  // Prints and returns the PDF text of the one job it made (empty when none).
  std::string PrintAndRead(const std::string& path, const std::string& cover, int* pages = nullptr,
                           const std::string& printer = "FRITZfax") {
    auto result = PrintRichText(*backend_, printer, path, cover, messages_);
    // When a default printer has been set the job is claimed there, which is where the fallback
    // test expects it to land.
    auto job = queue_.ClaimNextJob(queue_.DefaultPrinter().empty() ? "FRITZfax" : queue_.DefaultPrinter());
    // A successful print must leave exactly one job to claim, and a failed one none.
    EXPECT_EQ(result.ok, job.has_value()) << result.error;
    if (!job) return {};
    // The job carries only the base name; with no slash in the path, npos + 1 wraps to 0 and the
    // whole path is expected.
    EXPECT_EQ(job->ticket.documentName, path.substr(path.find_last_of('/') + 1));
    if (pages) *pages = pdffacts::PageCount(job->documentPath);
    return pdffacts::Folded(pdffacts::Text(job->documentPath));
  }

  // Each phrase is searched for after the end of the previous match; a missing phrase leaves the
  // position where it was, so the phrases after it are still checked.
  static void ExpectInOrder(const std::string& text, const std::vector<std::string>& phrases) {
    std::size_t at = 0;
    for (const auto& p : phrases) {
      std::size_t found = text.find(p, at);
      EXPECT_NE(found, std::string::npos) << "\"" << p << "\" missing or out of order in: " << text.substr(0, 600);
      if (found != std::string::npos) at = found + p.size();
    }
  }

  ScratchDirectory dir_;
  // dir_ is declared before queue_ and backend_, so it already exists when their initialisers use
  // its path.
  print::BuiltinQueue queue_{dir_ / "printers"};
  std::unique_ptr<print::PrintBackend> backend_ = print::MakeBuiltinBackend(dir_ / "printers");
  UserMessages messages_;
  std::vector<std::string> activity_, notices_;
};

TEST_F(RichTextPrintingTest, TextMergedIntoCoverAtTheMarker) {
  std::string body;
  // The 120 lines end in CRLF and are meant to overflow the first page.
  for (int i = 1; i <= 120; ++i) body += "Zeile " + std::to_string(i) + " des Briefes\r\n";
  // The single byte 0xFC in the input is expected back in the PDF text as its two-byte UTF-8 form.
  std::string doc = Write("fax_1A2B.txt", "Sehr geehrte Frau M\xFCller,\r\n" + body);
  int pages = 0;
  std::string text = PrintAndRead(doc, kShipped + "Deckblatt.rtf", &pages);
  // The literals are split because a hex escape runs on through every following hex digit, so
  // "\xBCb" would be read as one escape.
  ExpectInOrder(text, {"Telefax", "Faxger\xC3\xA4t \xC3\xBC" "bergeben", "Sehr geehrte Frau M\xC3\xBCller,",
                       "Zeile 1 des", "Zeile 60 des", "Zeile 120 des", "Mit freundlichen Gr\xC3\xBC\xC3\x9F" "en"});
  // The marker must be gone once the document text has replaced it.
  EXPECT_EQ(text.find("#text#"), std::string::npos);
  // About 57 ten-point lines fit in nine inches; the cover takes some of the first page.
  EXPECT_EQ(pages, 3);
}

// Both spellings of the page marker, in lower case and in capitals, must be replaced by the job's
// final page count, whether the fax has one page or several.
TEST_F(RichTextPrintingTest, CoverPageNamesTheFaxsPageCount) {
  std::string cover = Write("count.rtf", "{\\rtf1 Pages: #pages# of the fax\\par #text#\\par Again #PAGES#.}");
  struct Case {
    int lines;
    bool severalPages;
  } cases[] = {{3, false}, {150, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string body;
    for (int i = 1; i <= c.lines; ++i) body += "Zeile " + std::to_string(i) + "\r\n";
    std::string doc = Write("count" + std::to_string(c.lines) + ".txt", body);
    int pages = 0;
    std::string text = PrintAndRead(doc, cover, &pages);
    EXPECT_EQ(pages > 1, c.severalPages) << pages;
    // The number printed is the number of pages the job has.
    const std::string n = std::to_string(pages);
    ExpectInOrder(text, {"Pages: " + n + " of the fax", "Zeile 1", "Again " + n + "."});
    EXPECT_EQ(text.find("#pages#"), std::string::npos);
  }
}

// An upper-case .RTF extension is still read as RTF; the bold switches must not break the sentence
// into pieces in the text read back.
TEST_F(RichTextPrintingTest, RtfDocumentMergedWithItsFormatting) {
  std::string doc = Write("letter.RTF", "{\\rtf1{\\fonttbl{\\f0 DejaVu Sans;}}\\f0 Dear customer,\\par \\b Invoice 42\\b0  is due.\\par}");
  std::string text = PrintAndRead(doc, kShipped + "Cover.rtf");
  ExpectInOrder(text, {"Fax Message", "Dear customer,", "Invoice 42 is due.", "Kind regards"});
}

// An empty cover path means no cover; a cover that cannot be read is skipped and the document
// prints alone; a cover without the marker prints without the document.
TEST_F(RichTextPrintingTest, CoverChoices) {
  std::string doc = Write("body.txt", "The document text.");
  std::string noMarker = Write("plain.rtf", "{\\rtf1 Only the cover.}");
  std::string upperMarker = Write("upper.rtf", "{\\rtf1 Before #TEXT# after.}");
  struct Case {
    const char* name;
    std::string cover;
    std::vector<std::string> phrases;
    bool documentShown;
  } cases[] = {
      {"no cover", "", {"The document text."}, true},
      {"blank cover page", kShipped + "empty.rtf", {"The document text."}, true},
      {"marker in capitals", upperMarker, {"Before", "The document text.", "after."}, true},
      {"cover without marker prints alone", noMarker, {"Only the cover."}, false},
      {"cover that cannot be read", dir_ / "missing.rtf", {"The document text."}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = PrintAndRead(doc, c.cover);
    ExpectInOrder(text, c.phrases);
    // Checked apart from the phrase order, so the cover-only case proves the document is absent
    // and not merely out of order.
    EXPECT_EQ(text.find("The document text.") != std::string::npos, c.documentShown);
  }
}

// An unreadable document with no cover must fail and queue nothing.
TEST_F(RichTextPrintingTest, DocumentThatCannotBeReadPrintsNothingWithoutCover) {
  auto result = PrintRichText(*backend_, "FRITZfax", dir_ / "gone.txt", "", messages_);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(queue_.PendingJobs("FRITZfax").empty());
}

// With no default printer to fall back on, both lines reach the activity log and the notices
// alike, and nothing is queued.
TEST_F(RichTextPrintingTest, MissingPrinterIsReportedAndNeverBlocks) {
  std::string doc = Write("body.txt", "Text");
  auto result = PrintRichText(*backend_, "LaserJet", doc, "", messages_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(activity_, (std::vector<std::string>{"Failed to select custom printer", "Printer not found"}));
  EXPECT_EQ(notices_, activity_);
  EXPECT_TRUE(queue_.PendingJobs("FRITZfax").empty());
}

// With a default set, only the first line is reported and the job goes to Office, where
// PrintAndRead claims it.
TEST_F(RichTextPrintingTest, MissingPrinterFallsBackToTheDefaultPrinter) {
  print::PrinterInfo other;
  other.name = "Office";
  ASSERT_TRUE(queue_.AddPrinter(other).ok);
  ASSERT_TRUE(queue_.SetDefaultPrinter("Office").ok);
  std::string doc = Write("body.txt", "Text for the default printer");
  std::string text = PrintAndRead(doc, "", nullptr, "LaserJet");
  EXPECT_NE(text.find("Text for the default printer"), std::string::npos);
  EXPECT_EQ(activity_, (std::vector<std::string>{"Failed to select custom printer"}));
}

// Only the first marker is replaced; the second stays as literal text.
TEST(MergeIntoCoverPage, MarkerReplacedOnlyOnce) {
  ScratchDirectory dir;
  ASSERT_FALSE(sys::WriteFileAtomically(dir / "c.rtf", "{\\rtf1 A #text# B #text# C}"));
  ASSERT_FALSE(sys::WriteFileAtomically(dir / "d.txt", "doc"));
  MergedText merged = MergeIntoCoverPage(dir / "d.txt", dir / "c.rtf");
  ASSERT_TRUE(merged.ok);
  EXPECT_TRUE(merged.documentInserted);
  EXPECT_EQ(merged.document.PlainText(), "A doc B #text# C");
}

}  // namespace
}  // namespace dispatch
