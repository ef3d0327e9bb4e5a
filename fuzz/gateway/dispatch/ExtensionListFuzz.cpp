// The extension list is an administrator's setting and the file name comes
// from a mail: matching and the print-job document name must hold for any
// text. The last line is the file name, the others are list entries.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/dispatch/ExtensionList.h"

using namespace dispatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string name = lines.back();
  lines.pop_back();
  if (!IsFormatAllowed(name, lines, true)) std::abort();
  const bool allowed = IsFormatAllowed(name, lines, false);
  if (allowed && lines.empty()) std::abort();
  std::string part = FileNamePart(name);
  if (part.find('/') != std::string::npos) std::abort();
  if (FileExtension(name).find('.') != std::string::npos) std::abort();
  // Without a matching entry the print job is named after the file.
  if (!allowed && DocumentNameFor(name, lines) != part) std::abort();
  return 0;
}
