// Quoted-printable (RFC 2045 section 6.7) as the mail model reads and writes it.
#include "mail/CMimePart.h"
#include "mail/MailText.h"
#include "mail/MailVariant.h"
#include "mail/TransferCodecs.h"

using mailtext::HexValue;

// Decodes "=XX" pairs into bytes and drops soft line breaks written as "=\r\n", "=\r" or "=\n";
// any other "=" becomes a space.
std::string QuotedPrintableDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c != '=') {
      out += c;
      continue;
    }
    // Both digits must be present and hex: "=3D" gives '=', and i skips the two digits.
    if (i + 2 < n && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (i + 1 < n && text[i + 1] == '\r') {
      i += (i + 2 < n && text[i + 2] == '\n') ? 2 : 1;
    } else if (i + 1 < n && text[i + 1] == '\n') {
      // A soft break in a mail stored with Unix line ends.
      i += 1;
    } else {
      // A "=" at the end or before non-hex text gives one space and keeps the following
      // characters, so "=G" gives " G".
      out += ' ';
    }
  }
  return out;
}

static const char* HexDigits() {
  // The case of the hex digits follows the current mail variant: upper case for Transport, lower
  // case otherwise.
  return CurrentMailVariant() == MailVariant::Transport ? "0123456789ABCDEF" : "0123456789abcdef";
}

std::string QuotedPrintableEscape(unsigned char c) {
  const char* digits = HexDigits();
  return {'=', digits[c >> 4], digits[c & 15]};
}

// Escapes bytes of 0x80 and above, '=' and spaces right before a CR, or all spaces when
// encodeAllSpaces is set; lines are not wrapped here.
std::string QuotedPrintableEncode(std::string_view text, bool encodeAllSpaces) {
  const char* digits = HexDigits();
  std::string out;
  out.reserve(text.size() + 1000);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool escape = c >= 0x80 || c == '=' ||
                  (c == ' ' && (encodeAllSpaces || (i + 1 < text.size() && text[i + 1] == '\r')));
    if (escape) {
      out += '=';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool CQuotedPrintableCodec::DecodeText(CMimePart& part, std::string_view text) const {
  // Declines any other transfer encoding, compared without case, so another codec can take the
  // part.
  if (!mailtext::EqualsNoCase(part.transferEncoding, "quoted-printable")) return false;
  part.body.SetBinary(QuotedPrintableDecode(text));
  return true;
}

void CQuotedPrintableCodec::EncodePart(CMimePart& part) const {
  if (part.transferEncoding != "quoted-printable") return;
  part.body.SetText(QuotedPrintableEncode(part.body.View(), false));
}
