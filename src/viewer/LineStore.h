// The viewer's stored lines: one byte buffer plus an offset per line, so
// hundreds of thousands of lines cost little more than their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class LineStore {
 public:
  void Append(std::string_view line);
  void Clear();
  std::size_t Count() const { return ends_.size(); }
  // Line i, or an empty text when there is no such line.
  std::string_view Line(std::size_t i) const;

 private:
  std::string text_;
  std::vector<uint64_t> ends_;  // end offset of each line in text_
};
