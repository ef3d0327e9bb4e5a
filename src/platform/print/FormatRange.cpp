// See FormatRange.h. One PangoLayout per paragraph, or per piece of a long
// one; lines are placed until the next would cross the bottom of the area.
#include "platform/print/FormatRange.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace print {
namespace {

constexpr double kPointsPerTwip = 1.0 / 20.0;

// Pango's cost grows with the square of a run it cannot break, and a page
// holds far fewer characters than this: a longer paragraph is laid out in
// pieces of this size. A piece's last line is laid out again at the start of
// the next piece, so the line breaks are those of the whole paragraph.
constexpr std::size_t kPieceChars = 1024;

int PangoFromTwips(int twips) { return static_cast<int>(twips * kPointsPerTwip * PANGO_SCALE); }

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;

void AddAttribute(PangoAttrList* list, PangoAttribute* attr, guint start, guint end) {
  attr->start_index = start;
  attr->end_index = end;
  pango_attr_list_insert(list, attr);
}

void AddRunAttributes(PangoAttrList* list, const CharFormat& f, guint start, guint end) {
  AddAttribute(list, pango_attr_family_new(f.font.c_str()), start, end);
  double points = f.halfPoints / 2.0 * (f.smaller ? 0.66 : 1.0);
  AddAttribute(list, pango_attr_size_new(static_cast<int>(points * PANGO_SCALE)), start, end);
  if (f.bold) AddAttribute(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
  if (f.italic) AddAttribute(list, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
  if (f.underline) AddAttribute(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
  if (f.strike) AddAttribute(list, pango_attr_strikethrough_new(TRUE), start, end);
  if (f.color) {
    auto channel = [&](int shift) { return static_cast<guint16>(((f.color >> shift) & 0xFF) * 257); };
    AddAttribute(list, pango_attr_foreground_new(channel(16), channel(8), channel(0)), start, end);
  }
  if (f.baselineShift)
    AddAttribute(list, pango_attr_rise_new(static_cast<int>(f.baselineShift / 2.0 * PANGO_SCALE)), start, end);
}

// A paragraph (or its tail) as UTF-8 with the byte offset of each character.
struct ParagraphText {
  std::string utf8;
  std::vector<guint> byteOfChar;  // one per character, plus the end
};

ParagraphText BuildText(const RichDocument& doc, std::size_t from, std::size_t to) {
  ParagraphText p;
  for (std::size_t i = from; i < to; ++i) {
    p.byteOfChar.push_back(static_cast<guint>(p.utf8.size()));
    char32_t c = doc.Text()[i];
    // Pango breaks a line at U+2028 and never shows it.
    p.utf8 += EncodeUtf8(std::u32string(1, c == RichDocument::kLineBreak ? char32_t{0x2028} : c));
  }
  p.byteOfChar.push_back(static_cast<guint>(p.utf8.size()));
  return p;
}

LayoutPtr BuildLayout(PangoContext* context, const RichDocument& doc, std::size_t from, std::size_t to,
                      bool paragraphStart, int widthTwips, ParagraphText& text) {
  text = BuildText(doc, from, to);
  LayoutPtr layout(pango_layout_new(context));
  const std::size_t formatPos = to < doc.Length() ? to : (to > 0 ? to - 1 : 0);
  const ParaFormat& pf = doc.ParaFormatAt(formatPos);

  // The paragraph mark's character format sets the height of an empty line.
  PangoFontDescription* base = pango_font_description_new();
  const CharFormat& mark = doc.CharFormatAt(formatPos);
  pango_font_description_set_family(base, mark.font.c_str());
  pango_font_description_set_size(base, mark.halfPoints * PANGO_SCALE / 2);
  pango_layout_set_font_description(layout.get(), base);
  pango_font_description_free(base);

  pango_layout_set_text(layout.get(), text.utf8.data(), static_cast<int>(text.utf8.size()));
  PangoAttrList* attrs = pango_attr_list_new();
  for (std::size_t i = from; i < to;) {
    std::size_t j = i + 1;
    while (j < to && doc.CharFormatAt(j) == doc.CharFormatAt(i)) ++j;
    AddRunAttributes(attrs, doc.CharFormatAt(i), text.byteOfChar[i - from], text.byteOfChar[j - from]);
    i = j;
  }
  pango_layout_set_attributes(layout.get(), attrs);
  pango_attr_list_unref(attrs);

  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(layout.get(), std::max(PangoFromTwips(widthTwips - pf.leftIndent - pf.rightIndent), PANGO_SCALE));
  if (paragraphStart) pango_layout_set_indent(layout.get(), PangoFromTwips(pf.firstIndent));
  switch (pf.alignment) {
    case Alignment::kCenter: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER); break;
    case Alignment::kRight: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT); break;
    case Alignment::kJustify: pango_layout_set_justify(layout.get(), TRUE); break;
    case Alignment::kLeft: break;
  }
  if (!pf.tabs.empty()) {
    PangoTabArray* tabs = pango_tab_array_new(static_cast<gint>(pf.tabs.size()), FALSE);
    for (std::size_t i = 0; i < pf.tabs.size(); ++i)
      pango_tab_array_set_tab(tabs, static_cast<gint>(i), PANGO_TAB_LEFT, PangoFromTwips(pf.tabs[i] - pf.leftIndent));
    pango_layout_set_tabs(layout.get(), tabs);
    pango_tab_array_free(tabs);
  }
  return layout;
}

std::size_t CharOfByte(const ParagraphText& text, int byte) {
  auto it = std::lower_bound(text.byteOfChar.begin(), text.byteOfChar.end(), static_cast<guint>(std::max(byte, 0)));
  return static_cast<std::size_t>(it - text.byteOfChar.begin());
}

}  // namespace

std::size_t FormatRange(const RichDocument& doc, std::size_t start, const TwipsRect& area, cairo_t* cr) {
  const std::u32string& t = doc.Text();
  PangoContext* context = pango_cairo_create_context(cr);
  // The user unit is the point, so a point size must map 1:1 (Pango assumes 96 dpi).
  pango_cairo_context_set_resolution(context, 72.0);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);

  const double top = area.top * kPointsPerTwip;
  const double bottom = area.bottom * kPointsPerTwip;
  double y = top;
  bool placedAny = false;
  std::size_t pos = start;

  while (pos < t.size()) {
    if (t[pos] == RichDocument::kPageBreak) {
      pos += 1;
      break;
    }
    const std::size_t limit = std::min(t.size(), pos + kPieceChars);
    std::size_t end = pos;
    while (end < limit && t[end] != RichDocument::kParagraphEnd && t[end] != RichDocument::kPageBreak) ++end;
    const bool piece = end == limit && end < t.size() && t[end] != RichDocument::kParagraphEnd &&
                       t[end] != RichDocument::kPageBreak;
    const bool paragraphStart = pos == 0 || t[pos - 1] == RichDocument::kParagraphEnd || t[pos - 1] == RichDocument::kPageBreak;
    const ParaFormat& pf = doc.ParaFormatAt(end < t.size() ? end : pos);
    if (paragraphStart && placedAny) y += pf.spaceBefore * kPointsPerTwip;

    ParagraphText text;
    LayoutPtr layout = BuildLayout(context, doc, pos, end, paragraphStart, area.right - area.left, text);
    PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
    const double x = (area.left + pf.leftIndent) * kPointsPerTwip;
    bool pageFull = false;
    std::size_t next = end;  // where the following layout starts
    bool firstLine = true;
    do {
      const std::size_t lineStart = pos + CharOfByte(text, pango_layout_iter_get_line_readonly(iter)->start_index);
      if (piece && !firstLine && pango_layout_iter_at_last_line(iter)) {
        next = lineStart;  // laid out again, whole, with the next piece
        break;
      }
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      double lineHeight = static_cast<double>(logical.height) / PANGO_SCALE;
      if (placedAny && y + lineHeight > bottom) {
        next = lineStart;
        pageFull = true;
        break;
      }
      double baseline = static_cast<double>(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE;
      cairo_move_to(cr, x + static_cast<double>(logical.x) / PANGO_SCALE, y + baseline);
      pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
      y += lineHeight;
      placedAny = true;
      firstLine = false;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    pos = next;
    if (pageFull) break;
    if (piece) continue;
    y += pf.spaceAfter * kPointsPerTwip;
    if (end < t.size() && t[end] == RichDocument::kParagraphEnd) pos = end + 1;
  }
  g_object_unref(context);
  return pos;
}

}  // namespace print
