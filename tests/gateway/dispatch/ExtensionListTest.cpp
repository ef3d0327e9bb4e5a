// Allowed attachment types and the document names of their print jobs.
#include "gateway/dispatch/ExtensionList.h"

#include <gtest/gtest.h>

#include "gateway/shell/GatewaySettings.h"

namespace dispatch {
namespace {

// Each case runs IsFormatAllowed on a name, an extension list and the allow-all flag. Matching
// ignores case, and only the last dot of the file name counts: ".gz:" admits archive.tar.gz while
// ".tar.gz:" does not. A lone "." admits a name without a dot, an empty list admits nothing, and
// all=true admits list.csv, which the defaults refuse.
TEST(ExtensionList, IsFormatAllowed) {
  const std::vector<std::string> defaults = DefaultExtensions();
  struct Case {
    const char* name;
    std::vector<std::string> extensions;
    bool all;
    bool allowed;
  };
  const Case cases[] = {
      {"REPORT.DOC", defaults, false, true},
      {"sheet.xls", defaults, false, true},
      {"scan.Pdf", defaults, false, true},
      {"list.csv", defaults, false, false},
      {"list.csv", defaults, true, true},
      {"noextension", defaults, false, false},
      {"noextension", {"."}, false, true},
      {"archive.tar.gz", {".gz:"}, false, true},
      {"archive.tar.gz", {".tar.gz:"}, false, false},
      {"plain.txt", {".txt"}, false, true},  // an entry without ":" is all key
      {"/home/a.b/file", {".b/file"}, false, false},
      {"x.doc", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsFormatAllowed(c.name, c.extensions, c.all), c.allowed);
  }
}

// Entries read ".ext:template", and %s becomes the file name. An empty template gives "", while an
// extension missing from the list, or an entry without ":", gives the bare file name. In the last
// case only %s is replaced: the "%" in "100%" and the "%d" stay literal.
TEST(ExtensionList, DocumentNameFor) {
  const std::vector<std::string> defaults = DefaultExtensions();
  struct Case {
    const char* path;
    std::vector<std::string> extensions;
    const char* documentName;
  };
  const Case cases[] = {
      {"/tmp/report.doc", defaults, "Microsoft Word - report.doc"},
      {"/tmp/Budget.XLS", defaults, "Microsoft Excel - Budget.XLS"},
      {"/tmp/scan.pdf", defaults, ""},
      {"/tmp/letter.odt", defaults, "letter.odt - LibreOffice Writer"},
      {"/tmp/offer.docx", defaults, "Microsoft Word - offer.docx"},
      {"/tmp/list.csv", defaults, "list.csv"},
      {"/tmp/letter.odt", {".odt"}, "letter.odt"},
      {"/tmp/letter.odt", {".odt:%s - LibreOffice Writer"}, "letter.odt - LibreOffice Writer"},
      {"/tmp/100%.doc", {".doc:%s (%d)"}, "100%.doc (%d)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DocumentNameFor(c.path, c.extensions), c.documentName);
  }
}

// The extension comes from the last path component only, so the dotted ".local" directory yields
// nothing, and the extension keeps its case.
TEST(ExtensionList, FileExtensionComesFromTheFileName) {
  EXPECT_EQ(FileExtension("/home/u/.local/share/fax_1A2B"), "");
  EXPECT_EQ(FileExtension("/tmp/a.b/c.PDF"), "PDF");
  EXPECT_EQ(FileNamePart("/tmp/a.b/c.PDF"), "c.PDF");
  EXPECT_EQ(FileNamePart("c.PDF"), "c.PDF");
}

}  // namespace
}  // namespace dispatch
