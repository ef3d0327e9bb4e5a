// See CoverPagePreview.h.
#include "gateway/dispatch/CoverPagePreview.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include "gateway/dispatch/RichTextPrinting.h"
#include "platform/print/FormatRange.h"
#include "platform/print/RtfReader.h"
#include "platform/sys/AtomicFile.h"

namespace dispatch {
namespace {

constexpr int kTwipsPerInch = 1440;
// A4 (210 by 297 mm) in PostScript points, 72 to the inch.
constexpr double kA4WidthPoints = 595.276, kA4HeightPoints = 841.89;
// A cover page is one or two pages; a broken file must not make thousands.
constexpr int kMaxPreviewPages = 20;

// cairo's stream writer appends each chunk of PDF output to the std::string given as closure and
// never reports an error.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string RenderCoverPagePreview(const std::string& rtfPath, std::string& error) {
  std::string bytes;
  if (std::error_code read = sys::ReadWholeFile(rtfPath, bytes)) {
    error = read.message();
    return {};
  }
  print::RichDocument text = print::ReadRtf(bytes);
  // Whole inches, as the printed fax's layout takes the page.
  const print::TwipsRect area{kTwipsPerInch, kTwipsPerInch, 8 * kTwipsPerInch - kTwipsPerInch,
                              11 * kTwipsPerInch - kTwipsPerInch};
  // The area comes to 1440, 1440, 10080 and 14400 twips. The page count is filled in on this same
  // area before anything is drawn.
  FillPageCount(text, area);

  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(AppendToString, &pdf, kA4WidthPoints, kA4HeightPoints);
  cairo_t* cr = cairo_create(surface);
  std::size_t position = 0;
  int pages = 0;
  // The do-while gives an empty document one page; each FormatRange call returns where the next
  // page starts, and the counter stops output after 20 pages even if the position stops advancing.
  do {
    // save and restore keep one page's drawing state from reaching the next page.
    cairo_save(cr);
    position = print::FormatRange(text, position, area, cr);
    cairo_restore(cr);
    cairo_show_page(cr);
  } while (position < text.Length() && ++pages < kMaxPreviewPages);
  // The context's status is read before it is destroyed; finishing the surface flushes the rest of
  // the PDF into pdf and can fail too, so the surface's status is checked as well.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = cairo_status_to_string(status);
    return {};
  }
  return pdf;
}

}  // namespace dispatch
