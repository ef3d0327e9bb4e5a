// See CMimeMessagePart.h.
#include "mail/CMimeMessagePart.h"

#include "mail/CMailMessage.h"
#include "mail/MailText.h"
#include "mail/TransferCodecs.h"

CMimeMessagePart::CMimeMessagePart() : embedded(std::make_unique<CMailMessage>()) {
  type = "message";
  subtype = "rfc822";
}

CMimeMessagePart::~CMimeMessagePart() = default;

void CMimeMessagePart::ReadBody(std::string_view text, int depth) {
  if (mailtext::EqualsNoCase(transferEncoding, "base64")) {
    std::string decoded = CBase64Codec::Decode(text);
    embedded->ParseNested(decoded, depth + 1);
  } else {
    embedded->ParseNested(text, depth + 1);
  }
}

void CMimeMessagePart::Write(std::string& output, std::string_view parentBoundary, bool withHeaders) const {
  // Hung below a leaf, the part opens its parent's delimiter itself. Its own
  // header block is written like a leaf's, so it announces itself as
  // message/rfc822 wherever it hangs.
  if (writeOpening && !parentBoundary.empty()) {
    output += "--";
    output += parentBoundary;
    output += "\r\n";
  }
  output += FormatLeafHeaders(withHeaders, true);
  if (embeddedText) {
    output += *embeddedText;
  } else {
    output += embedded->Compose();
  }
  if (!parentBoundary.empty() && !boundary.empty()) output += "\r\n--" + boundary + "--\r\n";
}
