// Plain text into a RichDocument: valid UTF-8 stays UTF-8, anything else is
// read as Windows-1252; CR LF, LF and CR each end a paragraph.
#pragma once

#include <string_view>

#include "platform/print/RichDocument.h"

namespace print {

// The format plain text is shown in.
CharFormat PlainTextFormat();
RichDocument ReadPlainText(std::string_view bytes);

}  // namespace print
