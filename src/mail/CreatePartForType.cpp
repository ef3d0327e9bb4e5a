// See CreatePartForType.h.
#include "mail/CreatePartForType.h"

#include <new>

#include "mail/CMimeMessagePart.h"
#include "mail/CMimeMultipart.h"
#include "mail/MailText.h"
#include "trace/TraceLine.h"

using mailtext::EqualsNoCase;

// Only the allocations can throw here. bad_alloc becomes null, so callers must check for null.
// Both alternative and related map to CMimeAlternative.
std::unique_ptr<CMimePart> CreatePartForType(std::string_view type, std::string_view subtype) {
  try {
    if (EqualsNoCase(type, "multipart")) {
      if (EqualsNoCase(subtype, "alternative") || EqualsNoCase(subtype, "related"))
        return std::make_unique<CMimeAlternative>();
      return std::make_unique<CMimeMultipart>();
    }
    if (EqualsNoCase(type, "message") && EqualsNoCase(subtype, "rfc822")) return std::make_unique<CMimeMessagePart>();
    return std::make_unique<CMimePart>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<CMimePart> CreatePartForDepth(std::string_view type, std::string_view subtype, int depth) {
  // A depth equal to kMaxNestingDepth still gets its real kind; one level deeper is the first
  // forced leaf.
  if (depth <= CMimePart::kMaxNestingDepth) return CreatePartForType(type, subtype);
  bool container = EqualsNoCase(type, "multipart") || (EqualsNoCase(type, "message") && EqualsNoCase(subtype, "rfc822"));
  // Only containers are traced, since they lose their structure. Deeper leaf types also become
  // text/plain, but without a trace line.
  if (container) TraceLine("MIME part nested deeper than %d levels kept as text", CMimePart::kMaxNestingDepth);
  return CreatePartForType("text", "plain");
}
