// Rendering checked from outside: the job's PDF is read back with poppler-utils.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/print/BuiltinQueue.h"
#include "platform/print/FormatRange.h"
#include "platform/print/PdfFacts.h"
#include "platform/print/PlainTextReader.h"
#include "platform/print/PrinterDeviceContext.h"
#include "platform/print/RtfReader.h"
#include "platform/print/ScratchDirectory.h"

namespace print {
namespace {

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrinterInfo info;
    info.name = "FRITZfax";
    ASSERT_TRUE(queue_.AddPrinter(info).ok);
  }

  // Prints with one-inch margins as the gateway does and returns the job's PDF path.
  std::string Print(const RichDocument& doc, const std::string& title = "doc.txt") {
    // Makes a device context from backend_ for the printer and lays the document out page by page
    // into a text area inset 1440 twips from each edge. It then ends the document, claims the job
    // the backend queued and returns that job's PDF path.
    auto dc = PrinterDeviceContext::Create(*backend_, "FRITZfax");
    EXPECT_TRUE(dc);
    if (!dc) return {};
    // Integer division rounds the page down to whole inches. For A4 at 600 dpi, 4960/600 = 8
    // inches gives 11520 twips wide and 7015/600 = 11 gives 15840 high, leaving a text area 9
    // inches tall.
    const int width = dc->HorzRes() / dc->LogPixelsX() * 1440;
    const int height = dc->VertRes() / dc->LogPixelsY() * 1440;
    EXPECT_TRUE(dc->StartDoc(title));
    std::size_t pos = 0;
    // A do-while gives even an empty document one page. FormatRange returns the position after the
    // last character it laid out, and the loop stops once that reaches the document length.
    do {
      dc->StartPage();
      pos = FormatRange(doc, pos, {1440, 1440, width - 1440, height - 1440}, dc->Cairo());
      dc->EndPage();
    } while (pos < doc.Length());
    PrintResult r = dc->EndDoc();
    EXPECT_TRUE(r.ok) << r.error;
    // backend_ writes into the same root as queue_, so queue_ can claim the job it queued.
    auto job = queue_.ClaimNextJob("FRITZfax");
    EXPECT_TRUE(job);
    if (!job) return {};
    EXPECT_EQ(job->ticket.documentName, title);
    EXPECT_EQ(job->ticket.format, "application/pdf");
    return job->documentPath;
  }

  ScratchDirectory dir_;
  BuiltinQueue queue_{dir_.path()};
  std::unique_ptr<PrintBackend> backend_ = MakeBuiltinBackend(dir_.path());
};

// Lines end in CRLF, which ReadPlainText must turn into plain line breaks.
std::string NumberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + " of the letter\r\n";
  return text;
}

TEST_F(RenderTest, PlainTextPaginatesIntoTheTextAreaWithoutLoss) {
  // Ten-point lines in nine inches of height: about 46 to 64 lines a page.
  // Printing over the margins would put some 76 on a page.
  int perPage = 0;
  for (int lines : {1, 40, 200}) {
    SCOPED_TRACE(lines);
    std::string pdf = Print(ReadPlainText(NumberedLines(lines)));
    std::string firstPage = pdffacts::RunCommand("pdftotext -f 1 -l 1 '" + pdf + "' -");
    int onFirst = 0;
    while (firstPage.find("Line " + std::to_string(onFirst + 1) + " of") != std::string::npos) ++onFirst;
    if (lines == 200) perPage = onFirst;
    // Passes only if page one holds at least one numbered line and no more lines than were
    // printed.
    EXPECT_EQ(onFirst, std::min(lines, onFirst ? onFirst : 1));
    // Every line is there, once, in order.
    std::string all = pdffacts::Text(pdf);
    std::size_t at = 0;
    for (int i = 1; i <= lines; ++i) {
      std::size_t found = all.find("Line " + std::to_string(i) + " of the letter", at);
      ASSERT_NE(found, std::string::npos) << "line " << i;
      // The next search starts past this hit, so lines out of order make the check fail.
      at = found + 1;
    }
    if (lines < 46) {
      EXPECT_EQ(pdffacts::PageCount(pdf), 1);
    }
  }
  ASSERT_GE(perPage, 46);
  ASSERT_LE(perPage, 64);
  std::string pdf = Print(ReadPlainText(NumberedLines(200)));
  // The page count must be 200 divided by the lines per page, rounded up; at 50 lines a page that
  // is 4.
  EXPECT_EQ(pdffacts::PageCount(pdf), (200 + perPage - 1) / perPage);
}

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out += c;
  return out;
}

// Letters and digits in an order that repeats nowhere, so a lost or doubled
// stretch cannot hide; `wordLength` 0 gives one run without a blank.
std::string RandomText(std::size_t size, std::size_t wordLength, unsigned seed) {
  // 62 characters; sizeof counts the terminating NUL, hence the - 1.
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(size);
  while (text.size() < size) {
    // A blank goes at each index where size % wordLength == wordLength - 1; with 9, that is eight
    // characters then a blank.
    if (wordLength && text.size() % wordLength == wordLength - 1) {
      text += ' ';
    } else {
      text += kChars[rng() % (sizeof kChars - 1)];
    }
  }
  return text;
}

TEST_F(RenderTest, LongParagraphsReachThePagesWhole) {
  // Each page lays out only a piece of such a paragraph; no page may drop or
  // repeat what lies between the pieces.
  struct Case {
    const char* name;
    std::string text;
    int minPages;
  } cases[] = {
      {"200 KB line without a blank", RandomText(200 * 1024, 0, 1), 40},
      {"1 MB paragraph of words", RandomText(1024 * 1024, 9, 2), 200},
      {"unbroken run between short paragraphs", "Dear Sir,\r\n" + RandomText(5000, 0, 3) + "\r\nRegards\r\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pdf = Print(ReadPlainText(c.text));
    // Blanks are removed on both sides because pdftotext breaks lines wherever the layout wrapped.
    // A lost or repeated stretch still shows after that.
    EXPECT_EQ(WithoutBlanks(pdffacts::Text(pdf)), WithoutBlanks(c.text));
    EXPECT_GE(pdffacts::PageCount(pdf), c.minPages);
  }
}

TEST_F(RenderTest, PageIsThePrintersPaperAndTitleTheDocumentName) {
  std::string pdf = Print(ReadPlainText("x"), "Microsoft Word - report.doc");
  std::string info = pdffacts::Info(pdf);
  // 4960 and 7015 pixels times 72/600 give 595.2 and 841.8 points.
  EXPECT_NE(info.find("595.2 x 841.8 pts"), std::string::npos) << info;  // A4 at 600 dpi: 4960 x 7015 px
  // Folding the white space makes the check independent of how pdfinfo pads its columns.
  EXPECT_NE(pdffacts::Folded(info).find("Title: Microsoft Word - report.doc Creator: Pellgate"), std::string::npos)
      << info;
}

// pdffonts output is searched for Bold, Oblique or Italic in the embedded font names.
TEST_F(RenderTest, BoldRunsUseABoldFace) {
  struct Case {
    const char* rtf;
    bool bold;
    bool italic;
  } cases[] = {
      {"{\\rtf1{\\fonttbl{\\f0 DejaVu Sans;}}\\f0 plain only}", false, false},
      {"{\\rtf1{\\fonttbl{\\f0 DejaVu Sans;}}\\f0 plain \\b bold\\b0}", true, false},
      {"{\\rtf1{\\fonttbl{\\f0 DejaVu Sans;}}\\f0 plain \\i slanted\\i0}", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    std::string fonts = pdffacts::Fonts(Print(ReadRtf(c.rtf)));
    EXPECT_EQ(fonts.find("Bold") != std::string::npos, c.bold) << fonts;
    bool italic = fonts.find("Oblique") != std::string::npos || fonts.find("Italic") != std::string::npos;
    EXPECT_EQ(italic, c.italic) << fonts;
  }
}

// Windows-1252 input must come out as UTF-8 text in the PDF. An RTF \page and a form feed each
// start a second page.
TEST_F(RenderTest, UmlautsAndBreaksComeOutRight) {
  struct Case {
    const char* name;
    RichDocument doc;
    std::string phrase;
    int pages;
  } cases[] = {
      {"windows-1252 text", ReadPlainText("Sehr geehrte Damen und Herren, Gr\xFC\xDF" "e aus K\xF6ln"),
       "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", 1},
      {"utf-8 text", ReadPlainText("Stra\xC3\x9F" "e \xE2\x82\xAC 5"), "Stra\xC3\x9F" "e \xE2\x82\xAC 5", 1},
      {"rtf page break", ReadRtf("{\\rtf1 first\\page second}"), "second", 2},
      {"form feed in text", ReadPlainText("first\fsecond"), "second", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pdf = Print(c.doc);
    EXPECT_NE(pdffacts::Text(pdf).find(c.phrase), std::string::npos) << pdffacts::Text(pdf);
    EXPECT_EQ(pdffacts::PageCount(pdf), c.pages);
  }
}

// \fs3000 asks for a 1500-point letter, taller than the 9-inch (648-point) text area. FormatRange
// must still move past it so the loop ends, with "after" on the second page.
TEST_F(RenderTest, LineTallerThanThePageStillEndsTheLoop) {
  RichDocument doc = ReadRtf("{\\rtf1\\fs3000 W\\fs20\\par after}");
  std::string pdf = Print(doc);
  EXPECT_NE(pdffacts::Text(pdf).find("after"), std::string::npos);
  EXPECT_EQ(pdffacts::PageCount(pdf), 2);
}

TEST_F(RenderTest, EmptyDocumentIsOneBlankPage) {
  // Zero length still prints one page, because the loop in Print runs at least once.
  EXPECT_EQ(pdffacts::PageCount(Print(RichDocument())), 1);
}

TEST(PrinterDeviceContext, AbsentPrinterGivesNoContext) {
  ScratchDirectory dir;
  auto backend = MakeBuiltinBackend(dir.path());
  // Without AddPrinter no printer of that name exists, and Create returns null.
  EXPECT_EQ(PrinterDeviceContext::Create(*backend, "FRITZfax"), nullptr);
}

TEST(PrinterDeviceContext, GeometryOfThePrinter) {
  ScratchDirectory dir;
  BuiltinQueue queue(dir.path());
  struct Case {
    int dpi;
    const char* paper;
    int horz, vert;
    // 4960/600, 1653/200 and 2550/300 all truncate to 8 inches, so each case expects 11520 twips.
    int widthTwips;  // whole inches
  } cases[] = {
      {600, "A4", 4960, 7015, 11520},
      {200, "A4", 1653, 2338, 11520},
      {300, "Letter", 2550, 3300, 11520},
  };
  auto backend = MakeBuiltinBackend(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + c.paper);
    PrinterInfo info;
    // The names differ per case because every printer shares one root.
    info.name = "P" + std::to_string(c.dpi);
    info.dpi = c.dpi;
    info.paper = c.paper;
    ASSERT_TRUE(queue.AddPrinter(info).ok);
    auto dc = PrinterDeviceContext::Create(*backend, info.name);
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->HorzRes(), c.horz);
    EXPECT_EQ(dc->VertRes(), c.vert);
    EXPECT_EQ(dc->LogPixelsX(), c.dpi);
    EXPECT_EQ(dc->HorzRes() / dc->LogPixelsX() * 1440, c.widthTwips);
  }
}

}  // namespace
}  // namespace print
