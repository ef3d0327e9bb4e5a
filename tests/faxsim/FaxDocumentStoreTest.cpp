// Extensions, page counts and the Ghostscript copy of kept fax documents.
#include "faxsim/FaxDocumentStore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace faxsim {
namespace {

namespace fs = std::filesystem;

// A known format wins over the name and is matched without regard to case. Otherwise the name's
// last extension is lowercased. A name without one, with the dot in a directory part, or with
// spaces in the extension gets ".prn".
TEST(FaxDocumentStore, ExtensionFromFormatThenName) {
  const struct {
    const char* format;
    const char* name;
    const char* extension;
  } cases[] = {
      {"application/pdf", "x.txt", ".pdf"},   {"APPLICATION/PDF", "", ".pdf"},
      {"application/postscript", "", ".ps"},  {"text/plain", "", ".txt"},
      {"", "Letter.RTF", ".rtf"},             {"image/tiff", "scan.tif", ".tif"},
      {"", "no extension", ".prn"},           {"", "dir.d/file", ".prn"},
      {"", "bad.e x t", ".prn"},              {"", "Microsoft Word - a.doc", ".doc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.name);
    EXPECT_EQ(DocumentExtension(c.format, c.name), c.extension);
  }
}

// PDF counts "/Type /Page" objects with or without the space, but not "/Pages". PostScript counts
// "%%Page:" comments at a line start, not "%%Pages:". A file with no marks, and text with form
// feeds, counts as one page.
TEST(FaxDocumentStore, CountsPages) {
  const struct {
    const char* name;
    std::string bytes;
    const char* extension;
    int pages;
  } cases[] = {
      {"pdf pages, not the page tree", "<</Type /Page>> <</Type/Page /X 1>> <</Type /Pages>>", ".pdf", 2},
      {"pdf without pages", "%PDF-1.4", ".pdf", 1},
      {"postscript page comments", "%!PS\n%%Page: 1 1\nx\n%%Page: 2 2\n%%Pages: 2\n", ".ps", 2},
      {"postscript comment inside a line ignored", "%!PS\nfoo %%Page: 1 1\n", ".ps", 1},
      {"text counts one", "hello\fworld", ".txt", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CountPages(c.bytes, c.extension), c.pages);
  }
}

// The TIFF checks depend on a gs command on PATH; without one, the store must leave tiffPath
// empty.
bool GhostscriptInstalled() { return system("gs --version >/dev/null 2>&1") == 0; }

TEST(FaxDocumentStore, KeepsACopyAndItsTiff) {
  std::string base = fs::temp_directory_path() / "faxdoc_XXXXXX";
  // mkdtemp replaces the XXXXXX in base in place, giving a private directory.
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  const std::string ps = base + "/in.ps";
  std::ofstream(ps) << "%!PS\n%%Page: 1 1\n/Helvetica findfont 20 scalefont setfont 72 720 moveto (Fax) show "
                       "showpage\n";
  FaxDocumentStore store(base + "/keep");
  const auto kept = store.Keep(ps, "application/postscript", "in.ps");
  ASSERT_TRUE(kept.ok()) << kept.error;
  // The copy goes into the keep directory under a name starting with "fax_" and keeps the source's
  // .ps extension.
  EXPECT_EQ(fs::path(kept.path).parent_path(), fs::path(base + "/keep"));
  EXPECT_EQ(fs::path(kept.path).filename().string().rfind("fax_", 0), 0u);
  EXPECT_EQ(fs::path(kept.path).extension(), ".ps");
  EXPECT_EQ(kept.pages, 1);
  if (GhostscriptInstalled()) {
    // The TIFF copy shares the kept file's stem, and its first four bytes must be the
    // little-endian TIFF header.
    ASSERT_EQ(kept.tiffPath, kept.path.substr(0, kept.path.size() - 3) + ".tif");
    std::ifstream tiff(kept.tiffPath, std::ios::binary);
    char magic[4] = {};
    tiff.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), std::string("II*\0", 4));
  } else {
    EXPECT_EQ(kept.tiffPath, "");
  }
  // Whether or not gs ran, no ".part" file may remain beside the TIFF path.
  EXPECT_FALSE(fs::exists(kept.tiffPath + ".part"));

  // Text gets no TIFF copy; a broken PostScript file leaves no partial one.
  const std::string txt = base + "/note.txt";
  std::ofstream(txt) << "note";
  EXPECT_EQ(store.Keep(txt, "text/plain", "note.txt").tiffPath, "");
  const std::string broken = base + "/broken.ps";
  std::ofstream(broken) << "%!PS\n(unclosed string showpage\n";
  // A PostScript file that cannot be rendered is still kept, with an empty tiffPath.
  const auto keptBroken = store.Keep(broken, "application/postscript", "");
  ASSERT_TRUE(keptBroken.ok());
  EXPECT_EQ(keptBroken.tiffPath, "");
  for (const auto& entry : fs::directory_iterator(base + "/keep"))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();

  // A missing source file makes Keep fail.
  EXPECT_FALSE(store.Keep(base + "/missing", "", "").ok());
  fs::remove_all(base);
}

}  // namespace
}  // namespace faxsim
