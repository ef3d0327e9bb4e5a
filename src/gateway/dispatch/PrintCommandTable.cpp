// See PrintCommandTable.h.
#include "gateway/dispatch/PrintCommandTable.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "gateway/dispatch/ExtensionList.h"
#include "platform/sys/AtomicFile.h"
#include "trace/TraceLine.h"

namespace dispatch {
namespace {

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// Lines of the file without their line breaks; any length is kept whole and a
// last line without a break keeps its last character.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool IsKnownRoot(const std::string& root) {
  return root == "HKEY_CLASSES_ROOT" || root == "HKEY_CURRENT_USER" || root == "HKEY_LOCAL_MACHINE";
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Fills the first "%file%" and then the first "%printer%" of the command as
// written, so a file name that itself contains "%printer%" is not touched.
// The two may share a "%" ("%printer%file%"): "%file%" is taken first and a
// "%printer%" that overlaps it is passed over, so the path stays whole.
std::string FillPlaceholders(const std::string& command, const std::string& path, const std::string& printer) {
  struct Slot {
    std::size_t at;
    std::size_t length;
    const std::string* with;
  };
  std::vector<Slot> slots;
  const std::size_t file = command.find("%file%");
  if (file != std::string::npos) slots.push_back({file, 6, &path});
  for (std::size_t at = command.find("%printer%"); at != std::string::npos; at = command.find("%printer%", at + 1)) {
    if (file != std::string::npos && at < file + 6 && file < at + 9) continue;
    slots.push_back({at, 9, &printer});
    break;
  }
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.at > b.at; });
  std::string filled = command;
  for (const Slot& slot : slots) filled.replace(slot.at, slot.length, *slot.with);
  return filled;
}

}  // namespace

std::string ResolveRegistryReference(const std::string& value, const RegistryDefaultValueReader& registry) {
  std::size_t open = value.find('[');
  if (open == std::string::npos || !registry) return value;
  std::size_t close = value.find(']', open + 1);
  if (close == std::string::npos) return value;
  std::string inner = value.substr(open + 1, close - open - 1);
  std::size_t slash = inner.find('\\');
  std::string root = inner.substr(0, slash);
  std::string keyPath = slash == std::string::npos ? std::string() : inner.substr(slash + 1);
  if (!IsKnownRoot(root)) return value;
  RegistryDefaultValue found = registry(root, keyPath);
  if (!found.opened && !keyPath.empty()) found = registry(root, keyPath.substr(1));
  if (!found.opened || !found.value) return value;
  return value.substr(0, open) + *found.value + value.substr(close + 1);
}

void PrintCommandTable::LoadText(const std::string& text, const RegistryDefaultValueReader& registry) {
  std::vector<std::string> lines = SplitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t equals = lines[i].find('=');
    if (equals == std::string::npos) continue;
    std::string key = lines[i].substr(0, equals);
    std::string value = Trimmed(lines[i].substr(equals + 1));
    if (strcasecmp(value.c_str(), "script") == 0) {
      // The block between a line "{" and a line "}"; the braces only delimit it.
      value = "script: ";
      while (++i < lines.size() && Trimmed(lines[i]) != "{") {
      }
      while (++i < lines.size()) {
        std::string line = Trimmed(lines[i]);
        if (line == "}") break;
        value += line + "\r\n";
      }
      if (i >= lines.size()) TraceLine("printto %s: script block without \"}\" ends at the end of the file", key.c_str());
    }
    value = ResolveRegistryReference(value, registry);
    entries_.emplace(key, value);  // the first definition stays
    TraceLine("printto %s", key.c_str());
  }
}

bool PrintCommandTable::LoadFile(const std::string& path, const RegistryDefaultValueReader& registry) {
  std::string text;
  if (sys::ReadWholeFile(path, text)) return false;
  LoadText(text, registry);
  return true;
}

std::string PrintCommandTable::Lookup(const std::string& extension) const {
  auto it = entries_.find(extension);
  return it == entries_.end() ? std::string() : it->second;
}

std::string PrintCommandTable::BuildCommand(const std::string& path, const std::string& printer) const {
  return FillPlaceholders(Lookup(Lowered(FileExtension(path))), path, printer);
}

}  // namespace dispatch
