// The rich-text buffer that stands where the rich edit control stood: text
// as code points with a character format per character and a paragraph
// format per paragraph, loaded from RTF or plain text, searchable, and
// editable by replacing a range with another document.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace print {

struct CharFormat {
  std::string font = "Times New Roman";
  int halfPoints = 24;          // 12 pt, the RTF default
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  uint32_t color = 0;           // 0xRRGGBB
  int baselineShift = 0;        // half points, + up (superscript), - down
  bool smaller = false;         // super/subscript letters are set smaller
  bool operator==(const CharFormat&) const = default;
};

enum class Alignment { kLeft, kCenter, kRight, kJustify };

struct ParaFormat {
  Alignment alignment = Alignment::kLeft;
  int leftIndent = 0;           // twips
  int rightIndent = 0;
  int firstIndent = 0;          // relative to leftIndent, may be negative
  int spaceBefore = 0;
  int spaceAfter = 0;
  std::vector<int> tabs;        // tab stop positions in twips from the left indent
  bool operator==(const ParaFormat&) const = default;
};

class RichDocument {
 public:
  // Control characters with a meaning in the text.
  static constexpr char32_t kParagraphEnd = U'\r';
  static constexpr char32_t kLineBreak = U'\v';
  static constexpr char32_t kPageBreak = U'\f';

  std::size_t Length() const { return text_.size(); }
  const std::u32string& Text() const { return text_; }

  // Appends characters with a format; their paragraph format is `para` until
  // SetParagraphFormat says otherwise.
  void Append(std::u32string_view text, const CharFormat& format, const ParaFormat& para);
  // Gives [from, to) one paragraph format (the reader calls it when a
  // paragraph ends, since the properties at its end are the ones that count).
  void SetParagraphFormat(std::size_t from, std::size_t to, const ParaFormat& para);

  const CharFormat& CharFormatAt(std::size_t pos) const { return charFormats_[charFormat_[pos]]; }
  const ParaFormat& ParaFormatAt(std::size_t pos) const { return paraFormats_[paraFormat_[pos]]; }

  // First position at or after `from` where `needle` occurs, compared without
  // regard to case (simple case folding of Latin, Greek and Cyrillic
  // letters); npos when absent or `needle` is empty.
  std::size_t Find(std::u32string_view needle, std::size_t from = 0) const;
  std::size_t Find(std::string_view utf8Needle, std::size_t from = 0) const;

  // Replaces [start, end) by the whole of `insert` with its formats.
  void Replace(std::size_t start, std::size_t end, const RichDocument& insert);

  // The text of [start, end) as UTF-8, paragraph ends as "\n".
  std::string PlainText(std::size_t start = 0, std::size_t end = std::u32string::npos) const;

  static constexpr std::size_t npos = std::u32string::npos;

 private:
  uint32_t Intern(const CharFormat& format);
  uint32_t Intern(const ParaFormat& format);

  std::u32string text_;
  std::vector<uint32_t> charFormat_;
  std::vector<uint32_t> paraFormat_;
  std::vector<CharFormat> charFormats_;
  std::vector<ParaFormat> paraFormats_;
  std::map<std::string, uint32_t> charIndex_;
  std::map<std::string, uint32_t> paraIndex_;
};

// UTF-8 <-> code points. Invalid UTF-8 bytes become U+FFFD.
std::u32string DecodeUtf8(std::string_view utf8);
std::string EncodeUtf8(std::u32string_view text);
bool IsValidUtf8(std::string_view bytes);

}  // namespace print
