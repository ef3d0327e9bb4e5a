// The leaf part: transfer decoding and encoding of its body, and field copies
// between the parser's temporary part and the part of the right kind.
#include "mail/CMimePart.h"

#include "mail/TransferCodecs.h"

void CMimePart::Encode() {
  for (const CTransferCodec* codec : TransferCodecs()) codec->EncodePart(*this);
  encoded = true;
}

void CMimePart::Decode() {
  for (const CTransferCodec* codec : TransferCodecs()) codec->DecodePart(*this);
  encoded = false;
}

void CMimePart::ReadBody(std::string_view text, int /*depth*/) {
  // Decoding straight from the mail text spares a copy of a large body.
  encoded = false;
  for (const CTransferCodec* codec : TransferCodecs())
    if (codec->DecodeText(*this, text)) return;
  body.SetBinary(std::string(text));
}

void CMimePart::CopyFieldsFrom(const CMimePart& other) {
  valid = other.valid;
  closingBoundary = other.closingBoundary;
  writeOpening = other.writeOpening;
  encoded = other.encoded;
  reserved = other.reserved;
  type = other.type;
  subtype = other.subtype;
  charset = other.charset;
  filename = other.filename;
  name = other.name;
  boundary = other.boundary;
  transferEncoding = other.transferEncoding;
  disposition = other.disposition;
  description = other.description;
  location = other.location;
  contentId = other.contentId;
  params = other.params;
  rawText = other.rawText;
  relatedType = other.relatedType;
  relatedSubtype = other.relatedSubtype;
  mapiName = other.mapiName;
}
