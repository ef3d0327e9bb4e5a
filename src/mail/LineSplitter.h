// Splits mail text into lines in place: each line is a view into the
// caller's buffer, nothing is copied or written. CR LF, a lone CR and a lone
// LF each end one line, so mails stored with Unix line ends parse the same.
#pragma once

#include <cstddef>
#include <string_view>

class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text, std::size_t start = 0) : text_(text), pos_(start) {}

  // The next line without its line end; empty at the end of the text.
  std::string_view NextLine();
  // True when no text follows the last line returned.
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Offset of the next line to be returned.
  std::size_t Position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// Offset just past the line end that starts at `pos` (CR LF, CR or LF), or
// `pos` itself when no line end starts there.
std::size_t SkipLineEnd(std::string_view text, std::size_t pos);
