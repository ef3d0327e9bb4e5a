// Office documents and HTML through the real LibreOffice: the PDF must carry
// the document's text (an HTML page once came out as a blank page).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gateway/dispatch/DocumentConverter.h"
#include "support/TempDir.h"

namespace {

std::string PdfText(const std::string& pdf) {
  std::string text;
  // The path is put in single quotes for the shell, and pdftotext writes the text to standard
  // output. If popen fails, the text stays empty and the search below fails.
  if (FILE* out = ::popen(("pdftotext -q '" + pdf + "' -").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    ::pclose(out);
  }
  return text;
}

TEST(DocumentConverterTest, RealLibreOfficeKeepsTheText) {
  // PELL_LIBREOFFICE is cleared before FindConverter looks for a converter. The test is skipped
  // when no converter or no pdftotext is found.
  unsetenv("PELL_LIBREOFFICE");
  if (dispatch::FindConverter().empty()) GTEST_SKIP() << "LibreOffice is not installed";
  if (std::system("command -v pdftotext >/dev/null") != 0) GTEST_SKIP() << "pdftotext is not installed";
  testing_support::TempDir home;

  // A full HTML page, an HTML fragment with no head and non-ASCII UTF-8 text, and a CSV table.
  // Each case looks only for one word that must appear in the PDF's extracted text.
  struct Case { const char* file; const char* content; const char* expected; } cases[] = {
      {"body.html", "<html><head><meta charset=\"utf-8\"></head><body><h1>Angebot</h1><p>HTML version</p></body></html>",
       "HTML version"},
      {"fragment.htm", "<p>Bitte zur\xC3\xBC" "ckrufen</p>", "Bitte"},
      {"table.csv", "Artikel,Menge\nSchrauben,42\n", "Schrauben"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = home / c.file;
    std::ofstream(path) << c.content;
    dispatch::ConversionResult result = dispatch::ConvertToPdf(path);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_NE(std::string::npos, PdfText(result.pdfPath).find(c.expected));
  }
}

}  // namespace
