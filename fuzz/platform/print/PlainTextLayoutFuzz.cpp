// Plain-text mail bodies are read and laid out on fax pages: any bytes must
// give pages that each advance, end after the last character, and never more
// pages than characters. Run with ASAN_OPTIONS=detect_leaks=0 (fontconfig
// keeps its caches until exit).
#include <cairo-pdf.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/print/FormatRange.h"
#include "platform/print/PlainTextReader.h"

namespace {

cairo_status_t Discard(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  print::RichDocument doc = print::ReadPlainText(input);
  if (doc.Length() > size) std::abort();  // every character comes from at least one byte
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Discard, nullptr, 595, 842);
  cairo_t* cr = cairo_create(surface);
  std::size_t pos = 0;
  std::size_t pages = 0;
  do {
    std::size_t next = print::FormatRange(doc, pos, {1440, 1440, 10460, 15400}, cr);
    if (doc.Length() > 0 && (next <= pos || next > doc.Length())) std::abort();  // a page always advances
    pos = next;
    cairo_show_page(cr);
  } while (pos < doc.Length() && ++pages <= doc.Length());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return 0;
}
