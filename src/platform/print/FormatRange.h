// Lays a RichDocument out into a rectangle, the way the rich edit control's
// format-range operation does for a page: from a character position, as many
// whole lines as fit, returning where the next page starts.
#pragma once

#include <cairo.h>

#include <cstddef>

#include "platform/print/RichDocument.h"

namespace print {

// In twips (1/1440 inch) from the page's top left corner.
struct TwipsRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Renders [start, ...) into `area` on `cr` (whose user unit must be the
// point) and returns the position of the first character not placed. Always
// places at least one line, so a page loop ends even when a line is taller
// than the area. A page break character ends the page after itself.
std::size_t FormatRange(const RichDocument& doc, std::size_t start, const TwipsRect& area, cairo_t* cr);

}  // namespace print
