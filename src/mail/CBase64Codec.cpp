// Base64 transfer encoding of MIME bodies (RFC 2045 section 6.8): lenient
// decoding that skips line ends and padding, and 76-column encoding.
#include "mail/CMimePart.h"
#include "mail/MailText.h"
#include "mail/TransferCodecs.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = 255;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return table;
}
constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

// The same table shifted into place for each of the 4 characters of a group,
// with bit 31 marking a character outside the alphabet: one OR per group.
using ShiftedTable = std::array<uint32_t, 256>;
constexpr ShiftedTable MakeShifted(int shift) {
  ShiftedTable t{};
  for (int c = 0; c < 256; ++c)
    t[c] = kDecodeTable[c] == 255 ? 0x80000000u : static_cast<uint32_t>(kDecodeTable[c]) << shift;
  return t;
}
constexpr ShiftedTable kShift18 = MakeShifted(18);
constexpr ShiftedTable kShift12 = MakeShifted(12);
constexpr ShiftedTable kShift6 = MakeShifted(6);
constexpr ShiftedTable kShift0 = MakeShifted(0);

}  // namespace

const std::array<uint8_t, 256>& CBase64Codec::DecodeTable() { return kDecodeTable; }

std::string CBase64Codec::Decode(std::string_view text) {
  std::string out(text.size() < 4 ? 4 : text.size(), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  char* dst = out.data();
  std::size_t i = 0;
  uint32_t acc = 0;
  int have = 0;  // characters collected in acc by the slow path
  while (i < n) {
    // Fast path: whole groups of four alphabet characters.
    if (have == 0) {
      while (i + 4 <= n) {
        uint32_t v = kShift18[in[i]] | kShift12[in[i + 1]] | kShift6[in[i + 2]] | kShift0[in[i + 3]];
        if (v & 0x80000000u) break;
        dst[0] = static_cast<char>(v >> 16);
        dst[1] = static_cast<char>(v >> 8);
        dst[2] = static_cast<char>(v);
        dst += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    // Slow path: one character at a time across line ends and padding.
    uint8_t d = kDecodeTable[in[i++]];
    if (d == 255) continue;
    acc = (acc << 6) | d;
    if (++have == 4) {
      dst[0] = static_cast<char>(acc >> 16);
      dst[1] = static_cast<char>(acc >> 8);
      dst[2] = static_cast<char>(acc);
      dst += 3;
      acc = 0;
      have = 0;
    }
  }
  if (have == 2) {
    *dst++ = static_cast<char>(acc >> 4);
  } else if (have == 3) {
    *dst++ = static_cast<char>(acc >> 10);
    *dst++ = static_cast<char>(acc >> 2);
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return out;
}

std::string CBase64Codec::Encode(std::string_view data) {
  const std::size_t chars = (data.size() + 2) / 3 * 4;
  std::string out;
  out.reserve(chars + chars / 76 * 2 + 8);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  int column = 0;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    char group[4] = {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    out.append(group, 4);
    column += 4;
    if (column == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  out += "\r\n\r\n";
  return out;
}

void CBase64Codec::DecodePart(CMimePart& part) const {
  if (!mailtext::EqualsNoCase(part.transferEncoding, "base64")) return;
  part.body.SetBinary(Decode(part.body.View()));
}

void CBase64Codec::EncodePart(CMimePart& part) const {
  if (part.transferEncoding != "base64") return;
  // The body's size is always known here, so a text body holding a zero
  // byte is encoded whole rather than cut at that byte.
  part.body.SetText(Encode(part.body.View()));
}

const std::vector<const CTransferCodec*>& TransferCodecs() {
  static const CQuotedPrintableCodec quotedPrintable;
  static const CBase64Codec base64;
  static const std::vector<const CTransferCodec*> codecs{&quotedPrintable, &base64};
  return codecs;
}
