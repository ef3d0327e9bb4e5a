// The factory that picks the part kind for a content type.
#pragma once

#include <memory>
#include <string_view>

#include "mail/CMimePart.h"

// multipart/alternative and /related: CMimeAlternative; every other
// multipart subtype: CMimeMultipart; message/rfc822: CMimeMessagePart;
// anything else: a leaf. Names compare case-insensitively. Null only when
// memory is exhausted.
std::unique_ptr<CMimePart> CreatePartForType(std::string_view type, std::string_view subtype);

// The same for a part at nesting level `depth`: beyond
// CMimePart::kMaxNestingDepth every part is a leaf that keeps its raw text.
std::unique_ptr<CMimePart> CreatePartForDepth(std::string_view type, std::string_view subtype, int depth);
