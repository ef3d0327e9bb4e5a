// The front pages page's preview: the shipped cover pages rendered by the
// fax's own RTF layout show their text, the blank page shows none, a long
// document becomes several PDF pages, and a missing file says why.
#include <gtest/gtest.h>

#include <cairo.h>

#include <fstream>

#include "gateway/dispatch/CoverPagePreview.h"
#include "support/TempDir.h"

namespace dispatch {
namespace {

// The shipped cover pages, found through the PELL_SOURCE_DIR macro naming the source tree.
const std::string kShipped = std::string(PELL_SOURCE_DIR) + "/resources/frontpage/";

// A cairo read callback over an in-memory string. The closure holds the string and the current
// offset. A request that would pass the end returns a read error rather than a short read, because
// the callback must supply all length bytes.
cairo_status_t ReadFromString(void* closure, unsigned char* data, unsigned int length) {
  auto* source = static_cast<std::pair<const std::string*, std::size_t>*>(closure);
  if (source->second + length > source->first->size()) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(source->first->data() + source->second, length, data);
  source->second += length;
  return CAIRO_STATUS_SUCCESS;
}

// Pixels of the PNG that are not white: ink on the page.
int InkedPixels(const std::string& png) {
  std::pair<const std::string*, std::size_t> source{&png, 0};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(ReadFromString, &source);
  EXPECT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(image));
  // Rows are reached through the stride, which can be wider than width × 4 bytes.
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  int inked = 0;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    // Only the low 24 colour bits are compared, so alpha is ignored; a pixel counts as ink unless
    // all three channels are fully white.
    for (int x = 0; x < width; ++x) inked += (row[x] & 0xFFFFFF) != 0xFFFFFF;
  }
  cairo_surface_destroy(image);
  return inked;
}

int PdfPages(const std::string& pdf) {
  int pages = 0;
  // Each match is searched for again from one past the last. A hit that is really "/Type /Pages",
  // the page tree node, is not counted as a page.
  for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1)) {
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
  }
  return pages;
}

TEST(CoverPagePreview, ShowsTheCoverPageAsTheFaxWouldPrintIt) {
  testing_support::TempDir dir;
  std::ofstream(dir.Path() + "/blank.rtf") << "{\\rtf1\\ansi }";
  struct Case {
    std::string file;
    bool inked;
  };
  // The blank file holds only an RTF header, so it should render with no ink.
  for (const Case& c : {Case{kShipped + "Deckblatt.rtf", true}, Case{kShipped + "Cover.rtf", true},
                        Case{kShipped + "empty.rtf", true},  // "#text#" shows until a mail fills it
                        Case{dir.Path() + "/blank.rtf", false}}) {
    SCOPED_TRACE(c.file);
    std::string error;
    std::string png = RenderCoverPagePreview(c.file, PreviewFormat::kPng, error);
    // Output is told apart by its signature at offset 0: the PNG magic here, "%PDF" below.
    ASSERT_EQ(0u, png.rfind("\x89PNG", 0)) << error;
    // More than 50 non-white pixels counts as ink, which allows for a few stray pixels on a blank
    // page.
    EXPECT_EQ(c.inked, InkedPixels(png) > 50);
    std::string pdf = RenderCoverPagePreview(c.file, PreviewFormat::kPdf, error);
    ASSERT_EQ(0u, pdf.rfind("%PDF", 0)) << error;
    EXPECT_EQ(1, PdfPages(pdf));
  }
}

TEST(CoverPagePreview, LongDocumentsBecomeSeveralPagesAndMissingFilesSayWhy) {
  testing_support::TempDir dir;
  std::string rtf = "{\\rtf1\\ansi ";
  // 200 paragraphs of text, expected to need more than two PDF pages.
  for (int line = 0; line < 200; ++line) rtf += "Zeile " + std::to_string(line) + "\\par ";
  rtf += "}";
  std::ofstream(dir.Path() + "/long.rtf") << rtf;
  std::string error;
  std::string pdf = RenderCoverPagePreview(dir.Path() + "/long.rtf", PreviewFormat::kPdf, error);
  EXPECT_GT(PdfPages(pdf), 2);

  // A missing file gives an empty string and a non-empty error.
  EXPECT_EQ("", RenderCoverPagePreview(dir.Path() + "/missing.rtf", PreviewFormat::kPng, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace dispatch
