// HTML bodies come from any mail: the visible-text check must not crash and
// cannot make text out of nothing. Every rule shortens or keeps the input
// ("<br>" gives two bytes for four, "&#NNN;" one for at least four), and
// without a "<body>" tag there is no text at all.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/dispatch/HtmlToText.h"

namespace {

bool HasBodyTag(std::string_view html) {
  for (std::size_t i = 0; i + 6 <= html.size(); ++i) {
    std::string tag;
    for (char c : html.substr(i, 6)) tag += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (tag == "<body>") return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  std::string text = HtmlToText(html);
  if (text.size() > html.size()) std::abort();
  if (!text.empty() && !HasBodyTag(html)) std::abort();
  return 0;
}
