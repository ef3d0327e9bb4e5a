// Reads RTF 1.x as WordPad and Word write it for letters into a RichDocument:
// font and colour tables, sizes, bold/italic/underline/strike, colours,
// super/subscript, paragraphs with alignment, indents, spacing and tab stops,
// tabs, line and page breaks, \'hh and \uN characters in the document's or
// the font's code page. Pictures, objects, field instructions, headers and
// unknown destinations are skipped without losing the text around them.
//
// RTF is outside input: group nesting, table sizes and numbers are bounded,
// and any byte sequence gives a document (never a crash). Input that does not
// begin with "{\rtf" is read as plain text instead of being dropped.
#pragma once

#include <string_view>

#include "platform/print/RichDocument.h"

namespace print {

RichDocument ReadRtf(std::string_view bytes);

}  // namespace print
