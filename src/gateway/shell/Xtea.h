// XTEA (64-bit block, 128-bit key, 32 cycles, delta 0x9E3779B9) and the
// enciphered form of the stored fax user list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace xtea {

using Key = std::array<uint32_t, 4>;

void EncipherBlock(uint32_t block[2], const Key& key);
void DecipherBlock(uint32_t block[2], const Key& key);

// The entries as a multi-string, zero-filled to (length rounded down to a
// multiple of 8) + 16 bytes, every 8-byte block enciphered with its two
// halves read little-endian.
std::string EncipherList(const std::vector<std::string>& entries, const Key& key);
// Deciphers every whole block and splits the result as a multi-string.
std::vector<std::string> DecipherList(const std::string& data, const Key& key);

}  // namespace xtea
