/*
 * Checks that GuessDocumentFormat decides from the leading bytes when they show a known format,
 * and only otherwise from the extension, which is matched without regard to case. A PDF signature
 * overrides a .dat extension. A name whose only dot is in the directory part counts as having no
 * extension, and unknown input becomes application/octet-stream.
 */
#include "platform/print/DocumentFormat.h"

#include <gtest/gtest.h>

namespace print {
namespace {

TEST(DocumentFormat, LeadingBytesWinOverExtension) {
  struct Case {
    const char* file;
    std::string bytes;
    const char* format;
  } cases[] = {
      {"scan.pdf", "%PDF-1.4", "application/pdf"},
      {"scan.dat", "%PDF-1.7", "application/pdf"},
      {"letter.txt", "{\\rtf1\\ansi", "application/rtf"},
      {"page.tif", std::string("II*\0", 4), "image/tiff"},
      {"page.TIF", "xx", "image/tiff"},
      {"notes.txt", "hello", "text/plain"},
      {"report.DOC", "\xD0\xCF\x11\xE0", "application/msword"},
      {"dir.v2/noext", "hello", "application/octet-stream"},
      {"unknown.xyz", "", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(GuessDocumentFormat(c.file, c.bytes), c.format);
  }
}

}  // namespace
}  // namespace print
