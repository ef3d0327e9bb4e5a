/*
 * Tests RichDocument's case-insensitive Find, its Replace, which splices in another document
 * together with that document's character formats, and how ReadPlainText decodes bytes.
 */
#include "platform/print/RichDocument.h"

#include <gtest/gtest.h>

#include "platform/print/PlainTextReader.h"
#include "platform/print/RtfReader.h"

namespace print {
namespace {

// Positions count characters, not bytes. "Dear " is 5 long, so "#TeXt#" starts at 5 and ends at
// 11; " and " puts Ärger at 16 and the second #text# at 22, the two-byte Ä counting once.
// Searching from 23 finds nothing, and an empty needle never matches.
TEST(RichDocument, FindIgnoresCase) {
  RichDocument doc = ReadRtf("{\\rtf1 Dear #TeXt# and \\'c4rger #text#}");
  struct Case {
    const char* needle;
    std::size_t from;
    std::size_t at;
  } cases[] = {
      {"#text#", 0, 5},
      {"#TEXT#", 6, 22},
      {"\xC3\xA4rger", 0, 16},  // Ä found by ä
      {"#text#", 23, RichDocument::npos},
      {"", 0, RichDocument::npos},
      {"missing", 0, RichDocument::npos},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needle);
    EXPECT_EQ(doc.Find(std::string_view(c.needle), c.from), c.at);
  }
}

TEST(RichDocument, ReplaceInsertsAnotherDocumentWithItsFormats) {
  RichDocument cover = ReadRtf("{\\rtf1\\b Head\\b0\\par #text#\\par Foot}");
  RichDocument body = ReadRtf("{\\rtf1\\i slanted\\i0  upright}");
  std::size_t at = cover.Find(std::string_view("#text#"));
  ASSERT_NE(at, RichDocument::npos);
  // Replaces the six characters of #text# with the whole body document.
  cover.Replace(at, at + 6, body);
  EXPECT_EQ(cover.PlainText(), "Head\nslanted upright\nFoot");
  EXPECT_TRUE(cover.CharFormatAt(0).bold);
  EXPECT_TRUE(cover.CharFormatAt(at).italic);
  // at+7 is the blank after "slanted"; at+8 is the 'u' of "upright", which must no longer be
  // italic.
  EXPECT_FALSE(cover.CharFormatAt(at + 8).italic);
  EXPECT_FALSE(cover.CharFormatAt(cover.Length() - 1).bold);
}

// Input counts as UTF-8 only if all of it decodes. One invalid byte switches the whole text to
// Windows-1252, so the valid pair \xC3\xBC becomes two characters.
TEST(PlainTextReader, Utf8WhenValidElseWindows1252) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"utf-8 umlauts", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"windows-1252 umlauts", "Gr\xFC\xDF" "e \x80", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
      {"one bad byte makes all 1252", "\xC3\xBC and \xFC", "\xC3\x83\xC2\xBC and \xC3\xBC"},
      {"line ends", "a\r\nb\nc\rd", "a\nb\nc\nd"},
      {"byte order mark dropped", "\xEF\xBB\xBFtext", "text"},
      {"control bytes dropped, tab kept", std::string("a\tb\0c\x07", 6), "a\tbc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadPlainText(c.bytes).PlainText(), c.text);
  }
}

}  // namespace
}  // namespace print
