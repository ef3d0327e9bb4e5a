// See RtfReader.h. Grammar (RTF 1.9.1): a group is "{" ... "}"; a control
// word is "\" letters [-]digits [space]; a control symbol "\" and one
// non-letter; everything else is text in the current destination.
#include "platform/print/RtfReader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/print/CodePage.h"
#include "platform/print/PlainTextReader.h"

namespace print {
namespace {

// Groups nested deeper still count in depth_, but stack_ stops growing, which bounds memory on
// deeply nested input.
constexpr int kMaxDepth = 256;        // deeper groups share the state of depth 256
constexpr std::size_t kMaxFonts = 4096;
constexpr std::size_t kMaxColors = 4096;
constexpr std::size_t kMaxTabs = 64;
constexpr std::size_t kMaxFontName = 256;

enum class Dest { kText, kSkip, kFontTable, kColorTable };

struct Font {
  std::string name;
  int codePage = 0;
};

struct State {
  Dest dest = Dest::kText;
  CharFormat cf;
  ParaFormat pf;
  int font = -1;
  int codePage = 1252;
  int ucSkip = 1;
  bool hidden = false;  // \v: hidden text is not printed
};

const std::set<std::string, std::less<>>& SkippedDestinations() {
  static const std::set<std::string, std::less<>> names = {
      "author", "buptim", "colorschememapping", "comment", "creatim", "datastore", "doccomm", "docvar",
      "fldinst", "footer", "footerf", "footerl", "footerr", "footnote", "header", "headerf", "headerl",
      "headerr", "info", "keywords", "latentstyles", "listtable", "listoverridetable", "manager",
      "nonshppict", "objdata", "object", "operator", "pict", "pn", "printim", "private", "revtim",
      "revtbl", "rsidtbl", "stylesheet", "subject", "themedata", "title", "xmlnstbl", "filetbl",
      "generator", "pgdsctbl", "shpinst", "shprslt", "template", "userprops", "mmathPr", "xe", "tc",
      "bkmkstart", "bkmkend", "atnid", "atnauthor", "annotation", "txe", "background", "ftnsep",
      "ftnsepc", "aftnsep", "aftnsepc", "listpicture", "wgrffmtfilter", "fchars", "lchars"};
  return names;
}

// Reads in one pass. Run dispatches braces, control sequences and text. Text bytes wait in
// pending_ until a format change, a group edge or a special character flushes them into doc_ in
// the format they were read in.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  RichDocument Run() {
    while (pos_ < in_.size()) {
      char c = in_[pos_++];
      if (c == '{') {
        OpenGroup();
      } else if (c == '}') {
        CloseGroup();
      } else if (c == '\\') {
        ControlSequence();
      } else if (c == '\r' || c == '\n') {
        // Line breaks in RTF source carry no meaning.
      } else {
        Text(c);
      }
    }
    // Flushes the last bytes and closes the final paragraph, so text after the last \par still
    // gets a paragraph format.
    Flush();
    FinishParagraph();
    return std::move(doc_);
  }

 private:
  State& Top() { return stack_.back(); }

  void OpenGroup() {
    // Bytes already collected belong to the outer group's format, so they are written before the
    // new group can change it.
    Flush();
    ++depth_;
    if (depth_ < kMaxDepth) stack_.push_back(Top());
    pendingIgnorable_ = false;
    skipChars_ = 0;
  }

  void CloseGroup() {
    Flush();
    if (depth_ == 0) return;  // stray "}": ignored
    if (depth_ < kMaxDepth) {
      bool fontTable = Top().dest == Dest::kFontTable;
      // The last font table entry may end at the closing brace without a ';'.
      if (fontTable) FinishFontEntry();
      stack_.pop_back();
      // Text before any \f is in the default font (\deff) once the table is known.
      if (fontTable && Top().dest == Dest::kText && Top().font < 0 && defaultFont_ >= 0) SelectFont(defaultFont_);
    }
    --depth_;
    skipChars_ = 0;
  }

  // Reads a control word or symbol after the backslash.
  void ControlSequence() {
    if (pos_ >= in_.size()) return;
    char c = in_[pos_];
    if (!IsLetter(c)) {
      ++pos_;
      ControlSymbol(c);
      return;
    }
    std::size_t start = pos_;
    while (pos_ < in_.size() && IsLetter(in_[pos_]) && pos_ - start < 32) ++pos_;
    std::string_view word = in_.substr(start, pos_ - start);
    while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;  // over-long word: rest dropped
    bool hasParam = false;
    bool negative = false;
    long long value = 0;
    // A '-' counts only when a digit follows it; otherwise it stays in the input and is read as
    // text.
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && IsDigit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    int digits = 0;
    while (pos_ < in_.size() && IsDigit(in_[pos_])) {
      // Only the first ten digits are added, which cannot overflow long long, and the value is
      // then clamped to int. Example: "\fs24 " gives word "fs" and value 24 and consumes the
      // space, which delimits the word and is not text.
      if (digits++ < 10) value = value * 10 + (in_[pos_] - '0');
      ++pos_;
      hasParam = true;
    }
    if (negative) value = -value;
    value = std::clamp<long long>(value, INT_MIN, INT_MAX);
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    Word(word, hasParam, static_cast<int>(value));
  }

  void ControlSymbol(char c) {
    switch (c) {
      case '\\': case '{': case '}': Text(c); break;
      case '\'': HexByte(); break;
      case '*': pendingIgnorable_ = true; break;
      case '~': Emit(0xA0); break;
      case '_': Emit(0x2011); break;
      case '-': break;  // optional hyphen
      case '\r': case '\n': Paragraph(); break;  // "\" + line break is \par
      case '\t': Emit(U'\t'); break;
      default: break;
    }
  }

  void HexByte() {
    int value = 0;
    int n = 0;
    while (n < 2 && pos_ < in_.size() && std::isxdigit(static_cast<unsigned char>(in_[pos_]))) {
      char h = in_[pos_++];
      value = value * 16 + (IsDigit(h) ? h - '0' : (std::tolower(static_cast<unsigned char>(h)) - 'a' + 10));
      ++n;
    }
    if (n == 0) return;
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    Byte(static_cast<char>(value));
  }

  // Literal characters go to the current destination. In the font table a ';' ends an entry, and
  // in the colour table a ';' stores the colour built from \red, \green and \blue.
  void Text(char c) {
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    switch (Top().dest) {
      case Dest::kFontTable:
        if (c == ';') FinishFontEntry();
        else if (fontName_.size() < kMaxFontName) fontName_ += c;
        break;
      case Dest::kColorTable:
        if (c == ';') {
          // Example: "\red255\green0\blue0;" stores 0xFF0000. An empty first entry ";" stores 0 at
          // index 0, and \cf reads only indices above 0.
          if (colors_.size() < kMaxColors) colors_.push_back(color_);
          color_ = 0;
        }
        break;
      case Dest::kText:
        Byte(c);
        break;
      case Dest::kSkip:
        break;
    }
  }

  // Text bytes are collected and decoded together so double-byte code pages work.
  void Byte(char b) {
    if (Top().dest == Dest::kFontTable) {
      if (fontName_.size() < kMaxFontName) fontName_ += b;
      return;
    }
    if (Top().dest != Dest::kText || Top().hidden) return;
    // A change of code page flushes first, so each pending run is decoded in a single code page.
    if (!pending_.empty() && pendingCodePage_ != Top().codePage) Flush();
    if (pending_.empty()) {
      pendingCodePage_ = Top().codePage;
      pendingFormat_ = Top().cf;
      pendingPara_ = Top().pf;
    }
    pending_ += b;
  }

  void Flush() {
    if (pending_.empty()) return;
    std::u32string text = DecodeCodePage(pending_, pendingCodePage_);
    pending_.clear();
    // Control characters decoded from bytes, such as CR and LF from \'0d or \'0a, are removed, so
    // paragraph and line breaks come only from control words; tabs survive.
    std::erase_if(text, [](char32_t c) { return c < 0x20 && c != U'\t'; });
    doc_.Append(text, pendingFormat_, pendingPara_);
  }

  void Emit(char32_t c) {
    if (Top().dest != Dest::kText) return;
    // Paragraph ends of hidden text are kept, so paragraph boundaries, and the formats tied to
    // them, stay in place.
    if (Top().hidden && c != RichDocument::kParagraphEnd) return;
    Flush();
    doc_.Append(std::u32string_view(&c, 1), Top().cf, Top().pf);
  }

  void Paragraph() {
    if (Top().dest != Dest::kText) return;
    Emit(RichDocument::kParagraphEnd);
    FinishParagraph();
  }

  // The paragraph format in force at the paragraph's end is applied to all of [paragraphStart_,
  // Length()) and replaces the formats recorded while its text was read.
  void FinishParagraph() {
    doc_.SetParagraphFormat(paragraphStart_, doc_.Length(), Top().pf);
    paragraphStart_ = doc_.Length();
  }

  void FinishFontEntry() {
    // An entry with no \f number is dropped, and a repeated number overwrites the earlier entry.
    // Spaces and ';' are trimmed from the name.
    if (fontNumber_ >= 0 && fonts_.size() < kMaxFonts) {
      std::string name = fontName_;
      while (!name.empty() && (name.back() == ' ' || name.back() == ';')) name.pop_back();
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      Font& f = fonts_[fontNumber_];
      f.name = name;
      f.codePage = fontCodePage_;
    }
    fontName_.clear();
    fontNumber_ = -1;
    fontCodePage_ = 0;
  }

  // An unknown number is still recorded in s.font but leaves the font name and code page
  // unchanged; a font with code page 0 uses the document's code page.
  void SelectFont(int number) {
    State& s = Top();
    s.font = number;
    auto it = fonts_.find(number);
    if (it == fonts_.end()) return;
    if (!it->second.name.empty()) s.cf.font = it->second.name;
    s.codePage = it->second.codePage ? it->second.codePage : documentCodePage_;
  }

  void Word(std::string_view word, bool hasParam, int value) {
    bool ignorable = pendingIgnorable_;
    pendingIgnorable_ = false;
    State& s = Top();
    // The parameter of \bin counts the raw bytes that follow; skipping them keeps braces and
    // backslashes inside the data from being parsed.
    if (word == "bin") {  // binary data is never text, whatever the destination
      if (hasParam && value > 0) SkipBinary(value);
      return;
    }
    // Formatting words change state (and the state of the text already
    // collected must be the one it was written in).
    if (s.dest == Dest::kFontTable) {
      if (word == "f") {
        FinishFontEntry();
        fontNumber_ = value;
      } else if (word == "fcharset") {
        fontCodePage_ = CodePageOfCharset(value);
      } else if (word == "cpg") {
        fontCodePage_ = value;
      } else if (ignorable || word == "panose" || word == "falt") {
        s.dest = Dest::kSkip;
      }
      return;
    }
    if (s.dest == Dest::kColorTable) {
      // Each word replaces one byte of color_ with the low 8 bits of its parameter: \green128 sets
      // 0x008000.
      if (word == "red") color_ = (color_ & 0x00FFFF) | (static_cast<uint32_t>(value & 0xFF) << 16);
      else if (word == "green") color_ = (color_ & 0xFF00FF) | (static_cast<uint32_t>(value & 0xFF) << 8);
      else if (word == "blue") color_ = (color_ & 0xFFFF00) | static_cast<uint32_t>(value & 0xFF);
      return;
    }
    if (s.dest == Dest::kSkip) return;
    if (Destination(word, ignorable)) return;
    if (CharacterWord(word, hasParam, value)) return;
    Flush();
    FormatWord(word, hasParam, value);
  }

  // Words that start a destination; true when handled.
  bool Destination(std::string_view word, bool ignorable) {
    State& s = Top();
    if (word == "fonttbl") {
      Flush();
      s.dest = Dest::kFontTable;
      fontNumber_ = -1;
      return true;
    }
    if (word == "colortbl") {
      Flush();
      s.dest = Dest::kColorTable;
      color_ = 0;
      return true;
    }
    // These destinations hold the visible result of fields and list numbers, so the word is
    // consumed and their text is read as ordinary text.
    if (word == "fldrslt" || word == "result" || word == "pntext" || word == "listtext") return true;
    // After "\*", any destination not handled above is skipped, whether known or not.
    if (ignorable || SkippedDestinations().count(word)) {
      Flush();
      s.dest = Dest::kSkip;
      return true;
    }
    return false;
  }

  // Words that stand for characters; true when handled.
  bool CharacterWord(std::string_view word, bool hasParam, int value) {
    struct Named {
      const char* word;
      char32_t c;
    };
    static constexpr Named kNamed[] = {
        {"tab", U'\t'},     {"cell", U'\t'},     {"line", RichDocument::kLineBreak},
        {"page", RichDocument::kPageBreak},      {"emdash", 0x2014}, {"endash", 0x2013},
        {"bullet", 0x2022}, {"lquote", 0x2018},  {"rquote", 0x2019}, {"ldblquote", 0x201C},
        {"rdblquote", 0x201D}, {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005},
    };
    // \sect and \row also end a paragraph, and \cell becomes a tab below, so table rows read as
    // tab-separated lines.
    if (word == "par" || word == "sect" || word == "row") {
      Paragraph();
      return true;
    }
    if (word == "u" && hasParam) {
      Unicode(value);
      return true;
    }
    for (const auto& n : kNamed) {
      if (word == n.word) {
        Emit(n.c);
        return true;
      }
    }
    return false;
  }

  void Unicode(int value) {
    char32_t c = static_cast<char32_t>(value < 0 ? value + 65536 : value) & 0xFFFF;
    skipChars_ = Top().ucSkip;
    if (c >= 0xD800 && c <= 0xDBFF) {
      highSurrogate_ = c;
      return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF && highSurrogate_) {
      c = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (c - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    highSurrogate_ = 0;
    if (c >= 0x20 || c == U'\t') Emit(c);
  }

  void SkipBinary(int count) {
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), in_.size() - pos_);
    pos_ += n;
  }

  void FormatWord(std::string_view w, bool hasParam, int v) {
    State& s = Top();
    CharFormat& cf = s.cf;
    ParaFormat& pf = s.pf;
    // A word with no parameter switches on: "\b" turns bold on and "\b0" turns it off.
    bool on = !hasParam || v != 0;
    auto twips = [&](int& field) { field = std::clamp(v, -31680, 31680); };  // within 22 inches
    if (w == "b") cf.bold = on;
    else if (w == "i") cf.italic = on;
    else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth") cf.underline = on;
    else if (w == "ulnone") cf.underline = false;
    else if (w == "strike" || w == "striked") cf.strike = on;
    else if (w == "fs") { if (v > 0) cf.halfPoints = std::min(v, 3276); }
    else if (w == "f" && hasParam) SelectFont(v);
    else if (w == "cf") cf.color = (v > 0 && static_cast<std::size_t>(v) < colors_.size()) ? colors_[static_cast<std::size_t>(v)] : 0;
    else if (w == "super") { cf.baselineShift = 6; cf.smaller = true; }
    else if (w == "sub") { cf.baselineShift = -4; cf.smaller = true; }
    else if (w == "nosupersub") { cf.baselineShift = 0; cf.smaller = false; }
    else if (w == "up") cf.baselineShift = std::clamp(hasParam ? v : 6, -200, 200);
    else if (w == "dn") cf.baselineShift = -std::clamp(hasParam ? v : 6, -200, 200);
    else if (w == "v") s.hidden = on;
    else if (w == "plain") {
      // \plain resets the character format and hidden text but keeps the paragraph format, then
      // selects the \deff font again if one was given.
      cf = CharFormat{};
      s.hidden = false;
      if (defaultFont_ >= 0) SelectFont(defaultFont_);
    }
    else if (w == "pard") pf = ParaFormat{};
    else if (w == "ql") pf.alignment = Alignment::kLeft;
    else if (w == "qc") pf.alignment = Alignment::kCenter;
    else if (w == "qr") pf.alignment = Alignment::kRight;
    else if (w == "qj") pf.alignment = Alignment::kJustify;
    else if (w == "li") twips(pf.leftIndent);
    else if (w == "ri") twips(pf.rightIndent);
    else if (w == "fi") twips(pf.firstIndent);
    else if (w == "sb") twips(pf.spaceBefore);
    else if (w == "sa") twips(pf.spaceAfter);
    else if (w == "tx" || w == "tb") { if (pf.tabs.size() < kMaxTabs && v > 0) pf.tabs.push_back(std::min(v, 31680)); }
    else if (w == "uc") s.ucSkip = std::clamp(v, 0, 16);
    else if (w == "ansicpg") { if (v > 0) documentCodePage_ = s.codePage = v; }
    else if (w == "deff") defaultFont_ = v;
    else if (w == "pc") documentCodePage_ = s.codePage = 437;
    else if (w == "pca") documentCodePage_ = s.codePage = 850;
  }

  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Starts with one state so Top() works at depth 0; its size stays depth_ + 1 up to kMaxDepth.
  std::vector<State> stack_{State{}};
  RichDocument doc_;
  std::size_t paragraphStart_ = 0;

  std::string pending_;
  int pendingCodePage_ = 1252;
  // Collected bytes are written in the format current when they were read;
  // formatting words flush first, so the top of the stack is that format.
  CharFormat pendingFormat_;
  ParaFormat pendingPara_;

  bool pendingIgnorable_ = false;
  int skipChars_ = 0;
  char32_t highSurrogate_ = 0;

  std::map<int, Font> fonts_;
  int fontNumber_ = -1;
  int fontCodePage_ = 0;
  std::string fontName_;
  // Stays -1 until \deff is read; it is then used when the font table closes and at each \plain.
  int defaultFont_ = -1;
  int documentCodePage_ = 1252;

  std::vector<uint32_t> colors_;
  uint32_t color_ = 0;
};

}  // namespace

RichDocument ReadRtf(std::string_view bytes) {
  // Spaces, tabs and line breaks before "{\rtf" are allowed; the reader gets the input from the
  // opening brace on.
  std::size_t start = bytes.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || bytes.compare(start, 5, "{\\rtf") != 0) return ReadPlainText(bytes);
  Reader reader(bytes.substr(start));
  return reader.Run();
}

}  // namespace print
