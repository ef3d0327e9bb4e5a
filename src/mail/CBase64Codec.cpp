// Base64 transfer encoding of MIME bodies (RFC 2045 section 6.8): lenient
// decoding that skips line ends and padding, and 76-column encoding.
#include "mail/CMimePart.h"
#include "mail/MailText.h"
#include "mail/TransferCodecs.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
constexpr uint32_t kInvalid = 0x80000000u;
constexpr std::size_t kStoreSlack = 8;  // a 32-byte store of 24 bytes

// The 24 bits of a group of four characters, or kInvalid set.
inline uint32_t DecodeGroup(const unsigned char* p) {
  return kShift18[p[0]] | kShift12[p[1]] | kShift6[p[2]] | kShift0[p[3]];
}

// Writes the group's 3 bytes with one 4-byte store; the fourth byte is
// overwritten by the next group or cut off at the end.
inline void StoreGroup(char* dst, uint32_t bits) {
  uint32_t bigEndian = bits << 8;
  if constexpr (std::endian::native == std::endian::little) bigEndian = __builtin_bswap32(bigEndian);
  std::memcpy(dst, &bigEndian, 4);
}

#if defined(__x86_64__)
// 32 characters to 24 bytes at a time with AVX2 where the processor has it:
// nibble lookups check the alphabet and give each character's offset to
// its value, then two multiply-adds pack four sextets into three bytes
// (the method of Mula and Lemire, "Faster Base64 Encoding and Decoding
// Using AVX2 Instructions", 2018). Stops before the first block holding
// any other byte; returns the input offset reached.
__attribute__((target("avx2"))) std::size_t DecodeBlocksAvx2(const unsigned char* in, std::size_t i, std::size_t n,
                                                             char*& dst) {
  const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                         0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                         0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                           -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask2F = _mm256_set1_epi8(0x2F);
  const __m256i pairWeights = _mm256_set1_epi32(0x01400140);
  const __m256i quadWeights = _mm256_set1_epi32(0x00011000);
  const __m256i byteOrder = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                             10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i laneOrder = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  while (i + 32 <= n) {
    __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(chars, 4), mask2F);
    const __m256i loNibbles = _mm256_and_si256(chars, mask2F);
    const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
    const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i isSlash = _mm256_cmpeq_epi8(chars, mask2F);
    chars = _mm256_add_epi8(chars, _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(isSlash, hiNibbles)));
    __m256i bytes = _mm256_madd_epi16(_mm256_maddubs_epi16(chars, pairWeights), quadWeights);
    bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, byteOrder), laneOrder);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), bytes);
    dst += 24;
    i += 32;
  }
  return i;
}

const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

const std::array<uint8_t, 256>& CBase64Codec::DecodeTable() { return kDecodeTable; }

std::string CBase64Codec::Decode(std::string_view text) {
  // Output never exceeds 3 bytes per 4 input characters plus 2 for a short
  // final group; the extra bytes let every store be a whole word.
  std::string out(text.size() / 4 * 3 + 2 + kStoreSlack, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  char* dst = out.data();
  std::size_t i = 0;
  uint32_t acc = 0;
  int have = 0;  // characters collected in acc by the slow path
  while (i < n) {
    if (have == 0) {
#if defined(__x86_64__)
      if (kHaveAvx2) i = DecodeBlocksAvx2(in, i, n, dst);
#endif
      // Fast path: four groups of alphabet characters with one test.
      while (i + 16 <= n) {
        const uint32_t a = DecodeGroup(in + i), b = DecodeGroup(in + i + 4);
        const uint32_t c = DecodeGroup(in + i + 8), d = DecodeGroup(in + i + 12);
        if ((a | b | c | d) & kInvalid) break;
        StoreGroup(dst, a);
        StoreGroup(dst + 3, b);
        StoreGroup(dst + 6, c);
        StoreGroup(dst + 9, d);
        dst += 12;
        i += 16;
      }
      while (i + 4 <= n) {
        const uint32_t v = DecodeGroup(in + i);
        if (v & kInvalid) break;
        StoreGroup(dst, v);
        dst += 3;
        i += 4;
      }
      // A CR LF between whole groups is the usual line end: skip it here
      // instead of a byte at a time below.
      if (i + 2 <= n && in[i] == '\r' && in[i + 1] == '\n') {
        i += 2;
        continue;
      }
      if (i >= n) break;
    }
    // Slow path: one character at a time across blanks, odd line ends and
    // padding, until a group completes.
    const uint8_t v = kDecodeTable[in[i++]];
    if (v == 255) continue;
    acc = (acc << 6) | v;
    if (++have == 4) {
      StoreGroup(dst, acc);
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

bool CBase64Codec::DecodeText(CMimePart& part, std::string_view text) const {
  if (!mailtext::EqualsNoCase(part.transferEncoding, "base64")) return false;
  part.body.SetBinary(Decode(text));
  return true;
}

void CBase64Codec::EncodePart(CMimePart& part) const {
  if (part.transferEncoding != "base64") return;
  // The body's size is always known here, so a text body holding a zero
  // byte is encoded whole rather than cut at that byte.
  part.body.SetText(Encode(part.body.View()));
}

// The decoded text is built before the body it may view is replaced.
void CTransferCodec::DecodePart(CMimePart& part) const { DecodeText(part, part.body.View()); }

const std::vector<const CTransferCodec*>& TransferCodecs() {
  static const CQuotedPrintableCodec quotedPrintable;
  static const CBase64Codec base64;
  static const std::vector<const CTransferCodec*> codecs{&quotedPrintable, &base64};
  return codecs;
}
