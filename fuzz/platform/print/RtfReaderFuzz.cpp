// Any bytes read as RTF must give a document that can be searched, edited
// and laid out without reading out of bounds or looping. Run with
// ASAN_OPTIONS=detect_leaks=0: fontconfig keeps its caches until exit.
#include <cairo-pdf.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/print/FormatRange.h"
#include "platform/print/RtfReader.h"

namespace {

cairo_status_t Discard(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  print::RichDocument doc = print::ReadRtf(input);
  if (doc.PlainText().size() > 4 * size + 16) std::abort();  // text cannot grow beyond its source
  std::size_t marker = doc.Find(std::string_view("#text#"));
  if (marker != print::RichDocument::npos) doc.Replace(marker, marker + 6, print::ReadRtf("{\\rtf1 inserted\\par}"));

  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Discard, nullptr, 595, 842);
  cairo_t* cr = cairo_create(surface);
  std::size_t next = print::FormatRange(doc, 0, {1440, 1440, 10460, 15400}, cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (doc.Length() > 0 && (next == 0 || next > doc.Length())) std::abort();  // a page always advances
  return 0;
}
