// See DocumentFormat.h.
#include "platform/print/DocumentFormat.h"

#include <algorithm>
#include <cctype>

namespace print {
namespace {

// The length is stored separately because some signatures contain NUL bytes, which a string length
// would cut short.
struct Magic {
  const char* bytes;
  std::size_t length;
  const char* format;
};
// The first match wins, and checking stops there.
constexpr Magic kMagics[] = {
    {"%PDF-", 5, "application/pdf"},
    {"%!", 2, "application/postscript"},
    {"{\\rtf", 5, "application/rtf"},
    {"\x89PNG", 4, "image/png"},
    {"\xFF\xD8\xFF", 3, "image/jpeg"},
    {"II*\0", 4, "image/tiff"},
    {"MM\0*", 4, "image/tiff"},
};

struct Extension {
  const char* ext;
  const char* format;
};
constexpr Extension kExtensions[] = {
    {"pdf", "application/pdf"}, {"ps", "application/postscript"}, {"rtf", "application/rtf"},
    {"txt", "text/plain"},      {"htm", "text/html"},             {"html", "text/html"},
    {"png", "image/png"},       {"jpg", "image/jpeg"},            {"jpeg", "image/jpeg"},
    {"tif", "image/tiff"},      {"tiff", "image/tiff"},           {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
};

}  // namespace

std::string GuessDocumentFormat(const std::string& fileName, const std::string& leadingBytes) {
  for (const auto& m : kMagics) {
    // Input shorter than a signature never matches it. For example, "%PDF-1.7" matches the first
    // entry, while "%P" matches nothing.
    if (leadingBytes.size() >= m.length && leadingBytes.compare(0, m.length, m.bytes, m.length) == 0)
      return m.format;
  }
  auto dot = fileName.find_last_of('.');
  auto slash = fileName.find_last_of("/\\");
  // A dot counts only after the last slash, so "dir.v2/readme" has no extension and "report.PDF"
  // gives "pdf" after lowering.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = fileName.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& e : kExtensions) {
      if (ext == e.ext) return e.format;
    }
  }
  // This is returned both for an unknown extension and for a name with no extension at all.
  return "application/octet-stream";
}

}  // namespace print
