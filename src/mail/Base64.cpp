// See Base64.h.
#include "mail/Base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // Bytes outside the alphabet decode to -1.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Exact output size: every started group of 3 bytes gives 4 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  // A tail of 1 byte gives two characters and "==", a tail of 2 bytes three characters and "=":
  // "M" (0x4D) gives "TQ==".
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  if (text.size() >= 2 && text[0] == '+' && text[1] == ' ') text.remove_prefix(2);
  // Checked after the prefix is dropped, so "+ " followed by CR also yields nothing.
  if (!text.empty() && text[0] == '\r') return {};
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    int v[4];
    int padAt = 4;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // A "=" in place 1 or 2 counts as outside the alphabet and empties the result below.
      if (c == '=' && k >= 2) {
        padAt = k;
        break;
      }
      v[k] = kDecode[static_cast<unsigned char>(c)];
      if (v[k] < 0) return {};
    }
    // With "TQ==", 19 and 16 give (19 << 2) | (16 >> 4) = 77, "M", and the pad in place 3 stops
    // after this byte.
    out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    // Any pad ends the whole decode, even if more groups follow; v[2] and v[3] are read only when
    // not padded.
    if (padAt == 2) break;
    out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
    if (padAt == 3) break;
    out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
  }
  return out;
}
