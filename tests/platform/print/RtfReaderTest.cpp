#include "platform/print/RtfReader.h"

#include <gtest/gtest.h>

#include "platform/sys/AtomicFile.h"

namespace print {
namespace {

TEST(RtfReader, VisibleText) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string text;
  } cases[] = {
      {"plain words", "{\\rtf1\\ansi Hello world}", "Hello world"},
      {"paragraphs and line break", "{\\rtf1 one\\par two\\line three}", "one\ntwo\nthree"},
      {"tab and cell", "{\\rtf1 a\\tab b\\cell c}", "a\tb\tc"},
      {"escaped symbols", "{\\rtf1 \\{x\\} \\\\ y}", "{x} \\ y"},
      {"windows-1252 hex", "{\\rtf1\\ansi\\ansicpg1252 Gr\\'fc\\'dfe \\'80}", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
      {"unicode with fallback", "{\\rtf1\\uc1 \\u8364\\'80 and \\u-3913?}", "\xE2\x82\xAC and \xEF\x82\xB7"},
      {"unicode with two fallbacks", "{\\rtf1\\uc2 \\u228ae!}", "\xC3\xA4!"},
      {"unicode without fallback", "{\\rtf1\\uc0 \\u252 x}", "\xC3\xBCx"},
      {"surrogate pair", "{\\rtf1\\uc0 \\u-10179\\u-8694 }", "\xF0\x9F\x98\x8A"},
      {"named characters", "{\\rtf1 \\lquote a\\rquote  \\emdash  \\bullet}", "\xE2\x80\x98" "a\xE2\x80\x99 \xE2\x80\x94 \xE2\x80\xA2"},
      {"font and colour tables are not text",
       "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0 Body}", "Body"},
      {"ignorable destination", "{\\rtf1 a{\\*\\generator Msftedit 5.41;}b}", "ab"},
      {"unknown ignorable destination", "{\\rtf1 before{\\*\\fancynew {nested text}}after}", "beforeafter"},
      {"picture skipped, text kept", "{\\rtf1 left {\\pict\\wmetafile8 0100ab{\\*\\blipuid 12}} right}", "left  right"},
      {"field result kept, instruction dropped",
       "{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt here}} now}", "see here now"},
      {"binary data skipped", "{\\rtf1 a{\\pict\\bin4 }{}\\}b}", "ab"},
      {"hidden text", "{\\rtf1 shown \\v secret\\v0 again}", "shown again"},
      {"header is not body text", "{\\rtf1{\\header Page head}Body}", "Body"},
      {"backslash line end is a paragraph", "{\\rtf1 one\\\ntwo}", "one\ntwo"},
      {"unclosed groups keep their text", "{\\rtf1 {\\b bold {\\i more", "bold more"},
      {"stray closing braces", "{\\rtf1 a}}}b", "ab"},
      {"not rtf is plain text", "Just text\r\nline two", "Just text\nline two"},
      {"japanese double-byte", "{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset128 MS Mincho;}}\\f1 \\'82\\'a0\\'82\\'a2}",
       "\xE3\x81\x82\xE3\x81\x84"},
      {"cut double-byte sequence", "{\\rtf1{\\fonttbl{\\f1\\fcharset128 M;}}\\f1 \\'82}", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadRtf(c.rtf).PlainText(), c.text);
  }
}

// Each case is the format at index i of "nbiuLcmspd". \fs counts half-points, so 22 is 11 points.
// \cf1 picks the colour table's first real entry, red 0, green 77, blue 187, held as 0x004DBB.
// \strike inside a group ends with that group. \plain drops every run format, giving size 24 and
// Times New Roman here.
TEST(RtfReader, CharacterFormats) {
  RichDocument doc = ReadRtf(
      "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fmodern Courier New;}}{\\colortbl;\\red0\\green77\\blue187;}"
      "\\f0\\fs22 n\\b b\\i i\\ul u\\ulnone\\b0\\i0 \\fs44 L\\fs22 \\cf1 c\\cf0 \\f1 m{\\strike s}\\super p\\nosupersub\\plain d}");
  struct Case {
    char32_t ch;
    bool bold, italic, underline, strike;
    int halfPoints;
    uint32_t color;
    const char* font;
    int shift;
  } cases[] = {
      {U'n', false, false, false, false, 22, 0, "Arial", 0},
      {U'b', true, false, false, false, 22, 0, "Arial", 0},
      {U'i', true, true, false, false, 22, 0, "Arial", 0},
      {U'u', true, true, true, false, 22, 0, "Arial", 0},
      {U'L', false, false, false, false, 44, 0, "Arial", 0},
      {U'c', false, false, false, false, 22, 0x004DBB, "Arial", 0},
      {U'm', false, false, false, false, 22, 0, "Courier New", 0},
      {U's', false, false, false, true, 22, 0, "Courier New", 0},
      {U'p', false, false, false, false, 22, 0, "Courier New", 6},
      {U'd', false, false, false, false, 24, 0, "Times New Roman", 0},
  };
  ASSERT_EQ(doc.PlainText(), "nbiuLcmspd");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(1, static_cast<char>(c.ch)));
    const CharFormat& f = doc.CharFormatAt(i);
    EXPECT_EQ(f.bold, c.bold);
    EXPECT_EQ(f.italic, c.italic);
    EXPECT_EQ(f.underline, c.underline);
    EXPECT_EQ(f.strike, c.strike);
    EXPECT_EQ(f.halfPoints, c.halfPoints);
    EXPECT_EQ(f.color, c.color);
    EXPECT_EQ(f.font, c.font);
    EXPECT_EQ(f.baselineShift, c.shift);
  }
}

// \deff1 makes font 1 apply before any \f appears, and \plain returns to it rather than to font 0.
TEST(RtfReader, DefaultFontAppliesUntilAnotherIsChosen) {
  RichDocument doc = ReadRtf("{\\rtf1\\deff1{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}a\\f0 b\\plain c}");
  ASSERT_EQ(doc.PlainText(), "abc");
  EXPECT_EQ(doc.CharFormatAt(0).font, "Courier New");
  EXPECT_EQ(doc.CharFormatAt(1).font, "Arial");
  EXPECT_EQ(doc.CharFormatAt(2).font, "Courier New");
}

// Closing a group restores the formats in force when it opened.
TEST(RtfReader, GroupsRestoreFormatting) {
  RichDocument doc = ReadRtf("{\\rtf1 a{\\b b{\\i c}d}e}");
  ASSERT_EQ(doc.PlainText(), "abcde");
  EXPECT_FALSE(doc.CharFormatAt(0).bold);
  EXPECT_TRUE(doc.CharFormatAt(1).bold);
  EXPECT_TRUE(doc.CharFormatAt(2).italic);
  EXPECT_FALSE(doc.CharFormatAt(3).italic);
  EXPECT_TRUE(doc.CharFormatAt(3).bold);
  EXPECT_FALSE(doc.CharFormatAt(4).bold);
}

// A paragraph takes the formats in force at its \par, so \qj given mid-paragraph makes "left" at
// index 14 justified. "centred\n" fills indices 0 to 7 and "right\n" fills 8 to 13. \pard resets
// the formats, and the unterminated "tail" still gets a left-aligned format. Indents, spacing and
// tab stops keep the twips given.
TEST(RtfReader, ParagraphFormatsCountAtTheParagraphEnd) {
  RichDocument doc = ReadRtf(
      "{\\rtf1\\pard\\qc\\li720\\ri360\\fi-360\\sb120\\sa240\\tx1440\\tx2880 centred\\par"
      "\\pard\\qr right\\par\\pard left then \\qj justified\\par\\pard tail}");
  ASSERT_EQ(doc.PlainText(), "centred\nright\nleft then justified\ntail");
  const ParaFormat& first = doc.ParaFormatAt(0);
  EXPECT_EQ(first.alignment, Alignment::kCenter);
  EXPECT_EQ(first.leftIndent, 720);
  EXPECT_EQ(first.rightIndent, 360);
  EXPECT_EQ(first.firstIndent, -360);
  EXPECT_EQ(first.spaceBefore, 120);
  EXPECT_EQ(first.spaceAfter, 240);
  EXPECT_EQ(first.tabs, (std::vector<int>{1440, 2880}));
  EXPECT_EQ(doc.ParaFormatAt(8).alignment, Alignment::kRight);
  EXPECT_EQ(doc.ParaFormatAt(14).alignment, Alignment::kJustify);  // "left" of the justified paragraph
  EXPECT_EQ(doc.ParaFormatAt(doc.Length() - 1).alignment, Alignment::kLeft);
}

TEST(RtfReader, HostileNumbersAndNestingAreBounded) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string text;
  } cases[] = {
      {"huge font number", "{\\rtf1{\\fonttbl{\\f99999999999999999 X;}}\\f99999999999999999 ok}", "ok"},
      {"negative font number", "{\\rtf1{\\fonttbl{\\f-2147483648 X;}}\\f-2147483648 ok}", "ok"},
      {"negative size", "{\\rtf1\\fs-40 ok}", "ok"},
      {"negative uc", "{\\rtf1\\uc-5\\u65 ok}", "Aok"},
      {"huge bin", "{\\rtf1 ok\\bin999999999 rest}", "ok"},
      {"colour index out of range", "{\\rtf1{\\colortbl;\\red1;}\\cf-1 a\\cf99999 b}", "ab"},
      {"long control word", "{\\rtf1 \\" + std::string(10000, 'x') + " ok}", "ok"},
      {"deep nesting", "{\\rtf1 " + std::string(100000, '{') + "deep" + std::string(100000, '}') + " end}", "deep end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadRtf(c.rtf).PlainText(), c.text);
  }
  RichDocument big = ReadRtf("{\\rtf1\\fs99999999 x}");
  // A huge \fs is capped, so the half-point size stays within the bound given here.
  EXPECT_LE(big.CharFormatAt(0).halfPoints, 3276);
}

TEST(RtfReader, SharedDocumentsKeepTheirVisibleText) {
  struct Case {
    const char* file;
    std::vector<std::string> phrases;  // in this order
  } cases[] = {
      {"simple1.rtf", {"This is a simple one paragraph document."}},
      {"simple5.rtf", {"second paragraph with a\nline break and it is centered.", "third paragraph.",
                       "fourth paragraph and it is right aligned."}},
      {"hyperlink.rtf", {"a hyperlink to this project.", "And an unsafe link link in a paragraph"}},
      {"implicit-par.rtf", {"LINE1 - APPLE\n", "LINE2 - BANANA\n", "LINE3 - CLEAN"}},
      {"colors.rtf", {"Normal Line 1", "Colored Line", "Colored & Highlighted Line"}},
      {"superscript-subscript.rtf", {"Normalsupersub and normal once again."}},
      {"sample.rtf", {"Hi! I\xE2\x80\x99m a test file.", "Item 4", "Cell 1\tCell 2", "on the next page."}},
      {"simplepict.rtf", {"This is a simple document with images.", "Then a GIF: (which is really a WMF image)"}},
      {"simplepng.rtf", {}},      // a picture alone: nothing of its data is text
      {"simplepngbin.rtf", {}},
      {"japanese-single-double-byte.rtf",
       {"Double-byte Hiragana input mode \xEF\xBC\x88\xE5\x85\xA8\xE8\xA7\x92\xE3\x81\xB2\xE3\x82\x89\xE3\x81\x8C\xE3\x81\xAA\xEF\xBC\x89"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string bytes;
    ASSERT_FALSE(sys::ReadWholeFile(std::string(PELL_TESTDATA_DIR) + "/rtf/" + c.file, bytes));
    std::string text = ReadRtf(bytes).PlainText();
    std::size_t at = 0;
    for (const auto& phrase : c.phrases) {
      // Each phrase is searched for from the end of the previous hit, so phrases must appear in
      // the listed order.
      std::size_t found = text.find(phrase, at);
      EXPECT_NE(found, std::string::npos) << "missing \"" << phrase << "\" in:\n" << text.substr(0, 2000);
      if (found != std::string::npos) at = found + phrase.size();
    }
    // U+FFFD in the output would mean a byte the reader could not decode.
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "undecodable characters";
    // A file holding only a picture must yield nothing but blanks and line breaks.
    if (c.phrases.empty()) {
      EXPECT_EQ(text.find_first_not_of(" \n"), std::string::npos) << text.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace print
