// RFC 2047 encoded words in header values: the full decoder, the gateway's
// simple ISO-8859-1 decoder for subject lines, and the subject encoder.
// Bytes are kept as they decode; the charset is not converted.
#pragma once

#include <string>
#include <string_view>

// Decodes every "=?charset?B|Q?text?=" word of `s` in place. Blanks between
// two encoded words vanish; a malformed word is kept as it stands.
void DecodeHeaderWords(std::string& s);

// Rewrites `text` in place: "=?iso-8859-1?Q?...?=" words are decoded, any
// other "=" is dropped.
void DecodeLatin1Words(std::string& text);

// `text` unchanged when it is plain ASCII, else one encoded word
// "=?iso-8859-1?Q?...?=" in which spaces stay spaces.
std::string EncodeHeaderText(std::string_view text);
