// Notification templates are files a person edits, and the journal fields put
// into them come from the fax program: every "#NAME#" is asked for exactly
// once, in order, and everything outside the marks is copied unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/import/VOdediVuraza.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> asked;
  std::string expanded = VOdediVuraza::ExpandTemplate(text, [&](std::string_view name) {
    asked.emplace_back(name);
    return "<" + std::to_string(asked.size()) + ">";
  });
  // The same walk by hand: the text between marks, and the names inside them.
  std::string expected;
  std::vector<std::string> names;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t open = text.find('#', pos);
    expected += text.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('#', open + 1);
    names.emplace_back(text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
    expected += "<" + std::to_string(names.size()) + ">";
    pos = close == std::string_view::npos ? text.size() : close + 1;
  }
  if (asked != names || expanded != expected) std::abort();
  // Without a journal record the marks vanish.
  if (VOdediVuraza::ExpandTemplate(text, nullptr).size() > text.size()) std::abort();
  return 0;
}
