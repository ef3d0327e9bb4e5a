// See RichDocument.h.
#include "platform/print/RichDocument.h"

#include <algorithm>

namespace print {
namespace {

// Lower-cases one code point by a fixed offset per script block, with no tables; anything outside
// the listed ranges comes back unchanged. Example: U+00C9 gives U+00E9, while U+00D7, the
// multiplication sign, stays.
char32_t FoldCase(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c < 0xC0) return c;
  if (c <= 0xDE && c != 0xD7) return c + 32;             // Latin-1 capitals
  if (c >= 0x100 && c <= 0x17F) return (c & 1) ? c : c + 1;  // Latin Extended-A pairs (close enough)
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;            // Cyrillic
  // These Cyrillic capitals lie 80 below their small forms: U+0400 to U+040F map to U+0450 to
  // U+045F.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// Map key for interning. The '\0' keeps the font name from running into the size digits, and the
// commas keep the other numbers apart.
std::string Key(const CharFormat& f) {
  return f.font + '\0' + std::to_string(f.halfPoints) + ',' + std::to_string(f.bold) + std::to_string(f.italic) +
         std::to_string(f.underline) + std::to_string(f.strike) + ',' + std::to_string(f.color) + ',' +
         std::to_string(f.baselineShift) + std::to_string(f.smaller);
}

std::string Key(const ParaFormat& f) {
  std::string k = std::to_string(static_cast<int>(f.alignment)) + ',' + std::to_string(f.leftIndent) + ',' +
                  std::to_string(f.rightIndent) + ',' + std::to_string(f.firstIndent) + ',' +
                  std::to_string(f.spaceBefore) + ',' + std::to_string(f.spaceAfter);
  for (int t : f.tabs) k += ';' + std::to_string(t);
  return k;
}

}  // namespace

// Returns the index of an equal format in charFormats_ and adds the format only once. The first
// check reuses the format of the last character, so appending a run in one format skips building a
// key.
uint32_t RichDocument::Intern(const CharFormat& format) {
  if (!charFormat_.empty() && charFormats_[charFormat_.back()] == format) return charFormat_.back();
  auto [it, added] = charIndex_.try_emplace(Key(format), static_cast<uint32_t>(charFormats_.size()));
  if (added) charFormats_.push_back(format);
  return it->second;
}

uint32_t RichDocument::Intern(const ParaFormat& format) {
  if (!paraFormat_.empty() && paraFormats_[paraFormat_.back()] == format) return paraFormat_.back();
  auto [it, added] = paraIndex_.try_emplace(Key(format), static_cast<uint32_t>(paraFormats_.size()));
  if (added) paraFormats_.push_back(format);
  return it->second;
}

// Each character gets its own format indices, so charFormat_ and paraFormat_ always stay as long
// as text_. Empty text returns before interning, so no unused format is stored.
void RichDocument::Append(std::u32string_view text, const CharFormat& format, const ParaFormat& para) {
  if (text.empty()) return;
  uint32_t c = Intern(format);
  uint32_t p = Intern(para);
  text_.append(text);
  charFormat_.insert(charFormat_.end(), text.size(), c);
  paraFormat_.insert(paraFormat_.end(), text.size(), p);
}

// Example: from 5 and to 100 on a 20-character text fills positions 5 to 19; an empty or reversed
// range changes nothing.
void RichDocument::SetParagraphFormat(std::size_t from, std::size_t to, const ParaFormat& para) {
  to = std::min(to, text_.size());
  if (from >= to) return;
  uint32_t p = Intern(para);
  std::fill(paraFormat_.begin() + static_cast<std::ptrdiff_t>(from), paraFormat_.begin() + static_cast<std::ptrdiff_t>(to), p);
}

// Tries every start position and folds each text character as it compares; a from past the end
// returns npos because the loop never runs.
std::size_t RichDocument::Find(std::u32string_view needle, std::size_t from) const {
  if (needle.empty() || needle.size() > text_.size()) return npos;
  std::u32string folded(needle);
  for (auto& c : folded) c = FoldCase(c);
  for (std::size_t i = from; i + folded.size() <= text_.size(); ++i) {
    std::size_t k = 0;
    while (k < folded.size() && FoldCase(text_[i + k]) == folded[k]) ++k;
    if (k == folded.size()) return i;
  }
  return npos;
}

std::size_t RichDocument::Find(std::string_view utf8Needle, std::size_t from) const {
  return Find(DecodeUtf8(utf8Needle), from);
}

// The formats of insert are interned into this document's tables first, because its indices point
// into its own tables. A start beyond end is clamped to end, which makes the call a pure
// insertion.
void RichDocument::Replace(std::size_t start, std::size_t end, const RichDocument& insert) {
  end = std::min(end, text_.size());
  start = std::min(start, end);
  std::vector<uint32_t> chars, paras;
  chars.reserve(insert.Length());
  paras.reserve(insert.Length());
  for (std::size_t i = 0; i < insert.Length(); ++i) {
    chars.push_back(Intern(insert.CharFormatAt(i)));
    paras.push_back(Intern(insert.ParaFormatAt(i)));
  }
  auto at = [](auto& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
  text_.replace(start, end - start, insert.text_);
  charFormat_.erase(at(charFormat_, start), at(charFormat_, end));
  charFormat_.insert(at(charFormat_, start), chars.begin(), chars.end());
  paraFormat_.erase(at(paraFormat_, start), at(paraFormat_, end));
  paraFormat_.insert(at(paraFormat_, start), paras.begin(), paras.end());
}

// Paragraph ends, line breaks and page breaks all become "\n"; a range starting at or past the end
// gives an empty string.
std::string RichDocument::PlainText(std::size_t start, std::size_t end) const {
  end = std::min(end, text_.size());
  std::u32string part = start < end ? text_.substr(start, end - start) : std::u32string();
  for (auto& c : part) {
    if (c == kParagraphEnd || c == kLineBreak || c == kPageBreak) c = U'\n';
  }
  return EncodeUtf8(part);
}

// The lead byte sets how many continuation bytes follow. Any bad byte gives one U+FFFD, and
// decoding resumes at the next byte. Example: C3 A9 gives U+00E9, while the overlong C0 80 gives
// two U+FFFD.
std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // For multi-byte forms every continuation byte must lie inside the input; the added 1 lets a
    // lone ASCII byte pass at the last position.
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((n & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (n & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (ok && extra > 0 && (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // Code points that cannot be encoded become U+FFFD first. Example: U+20AC encodes as E2 82 AC.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Text with no U+FFFD after decoding had no bad bytes. Otherwise only an exact round trip shows
// that every U+FFFD was really in the input.
bool IsValidUtf8(std::string_view bytes) {
  for (char32_t c : DecodeUtf8(bytes)) {
    if (c == 0xFFFD) {
      // A real U+FFFD in the input is valid; re-encoding tells the two apart.
      return EncodeUtf8(DecodeUtf8(bytes)) == bytes;
    }
  }
  return true;
}

}  // namespace print
