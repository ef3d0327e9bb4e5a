// A job's format is guessed from an attachment's name and first bytes, both
// from a mail: the answer is always a MIME type, and the leading bytes
// alone decide it the same way whatever the path before the name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/print/DocumentFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t line = text.find('\n');
  std::string name = line == std::string::npos ? std::string() : text.substr(0, line);
  std::string leading = line == std::string::npos ? text : text.substr(line + 1);
  std::string format = print::GuessDocumentFormat(name, leading);
  std::size_t slash = format.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == format.size()) std::abort();
  if (name.find('/') == std::string::npos && print::GuessDocumentFormat("/spool/x/" + name, leading) != format) std::abort();
  return 0;
}
