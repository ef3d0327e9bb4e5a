// See HintText.h.
#include "gateway/shell/HintText.h"

#include "gateway/shell/EmbeddedFile.h"

namespace shell {

// Scans line by line; the first exact header match opens the section, and from then on any line
// starting with "[" closes it, so a later equal header is never reached.
std::optional<std::string> FindHintSection(std::string_view resource, std::string_view key) {
  const std::string header = "[" + std::string(key) + "]";
  bool inSection = false;
  std::string text;
  std::size_t pos = 0;
  while (pos < resource.size()) {
    std::size_t end = resource.find('\n', pos);
    if (end == std::string_view::npos) end = resource.size();
    std::string_view line = resource.substr(pos, end - pos);
    // Dropping the CR lets CR LF resources match the header and give the same text as LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // For a last line without LF, pos becomes size + 1, which ends the loop.
    pos = end + 1;
    if (inSection) {
      if (!line.empty() && line.front() == '[') break;
      text.append(line).append("\r\n");
    } else if (line == header) {
      inSection = true;
    }
  }
  // A header with nothing after it returns an empty string, not nullopt.
  if (!inSection) return std::nullopt;
  return text;
}

std::optional<std::string> HintFor(std::string_view language, std::string_view key) {
  const EmbeddedFile* file = FindEmbeddedFile(language == "de" ? "hints/de.txt" : "hints/en.txt");
  if (!file) return std::nullopt;
  return FindHintSection(file->data, key);
}

}  // namespace shell
