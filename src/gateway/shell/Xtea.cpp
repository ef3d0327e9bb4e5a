// See Xtea.h.
#include "gateway/shell/Xtea.h"

#include "platform/registry/RegistryTypes.h"

namespace xtea {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9;
constexpr int kCycles = 32;

// Reads four bytes from `at` with the first byte lowest, so bytes 01 02 03 04 give 0x04030201; the
// caller keeps at + 4 within the data.
uint32_t LoadLittleEndian(const std::string& data, std::size_t at) {
  uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(data[at + i]);
  return word;
}

void StoreLittleEndian(std::string& data, std::size_t at, uint32_t word) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>((word >> (8 * i)) & 0xff);
}

// Transforms each whole 8-byte block in place; a tail shorter than 8 bytes stays as it is.
template <typename Transform>
void ForEachBlock(std::string& data, const Key& key, Transform transform) {
  for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
    uint32_t block[2] = {LoadLittleEndian(data, at), LoadLittleEndian(data, at + 4)};
    transform(block, key);
    StoreLittleEndian(data, at, block[0]);
    StoreLittleEndian(data, at + 4, block[1]);
  }
}

}  // namespace

void EncipherBlock(uint32_t block[2], const Key& key) {
  uint32_t v0 = block[0], v1 = block[1], sum = 0;
  for (int i = 0; i < kCycles; ++i) {
    v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    sum += kDelta;
    v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
  }
  block[0] = v0;
  block[1] = v1;
}

void DecipherBlock(uint32_t block[2], const Key& key) {
  // Starts from the sum EncipherBlock ends with (kDelta times 32, wrapping modulo 2^32) and undoes
  // its steps in reverse order.
  uint32_t v0 = block[0], v1 = block[1], sum = kDelta * static_cast<uint32_t>(kCycles);
  for (int i = 0; i < kCycles; ++i) {
    v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    sum -= kDelta;
    v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
  }
  block[0] = v0;
  block[1] = v1;
}

std::string EncipherList(const std::vector<std::string>& entries, const Key& key) {
  std::string data = reg::JoinMultiString(entries);
  // Rounding down and adding 16 always gives whole blocks and at least 9 zero bytes after the
  // data: 10 bytes become 8 + 16 = 24, and 16 bytes become 32.
  data.resize(data.size() / 8 * 8 + 16, '\0');
  ForEachBlock(data, key, EncipherBlock);
  return data;
}

std::vector<std::string> DecipherList(const std::string& data, const Key& key) {
  // A trailing partial block is dropped before deciphering.
  std::string plain = data.substr(0, data.size() / 8 * 8);
  ForEachBlock(plain, key, DecipherBlock);
  return reg::SplitMultiString(plain);
}

}  // namespace xtea
