// See LineStore.h.
#include "viewer/LineStore.h"

// Lines are stored back to back with no separator; only the recorded end offset marks where each
// one stops.
void LineStore::Append(std::string_view line) {
  text_.append(line);
  ends_.push_back(text_.size());
}

void LineStore::Clear() {
  text_.clear();
  text_.shrink_to_fit();
  ends_.clear();
  ends_.shrink_to_fit();
}

std::string_view LineStore::Line(std::size_t i) const {
  if (i >= ends_.size()) return {};
  uint64_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}
