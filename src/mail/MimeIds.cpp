// See MimeIds.h.
#include "mail/MimeIds.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace {

// Holds the sixteen random bytes split 4, 2, 2 and 8; NewGuid fills data1 to data3 from them most
// significant byte first.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::array<uint8_t, 8> data4;
};

// A version 4 GUID from the system's random source.
Guid NewGuid() {
  // One device per thread, so threads calling this at the same time share no generator state.
  static thread_local std::random_device source;
  std::array<uint8_t, 16> bytes{};
  // Each 32-bit draw fills four bytes, lowest byte first, so four draws cover all sixteen.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t r = source();
    for (int k = 0; k < 4; ++k) bytes[i + static_cast<std::size_t>(k)] = static_cast<uint8_t>(r >> (8 * k));
  }
  // Sets the high nibble of byte 6 to 4 (version 4) and the top two bits of byte 8 to 10 (the RFC
  // 4122 variant); all other bits stay random.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  Guid g{};
  g.data1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  g.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.data4[static_cast<std::size_t>(i)] = bytes[8 + static_cast<std::size_t>(i)];
  return g;
}

}  // namespace

std::string MakeBoundary() {
  Guid g = NewGuid();
  char buffer[80];
  // The widths are minimums: data1 is 32 bits and may print as up to eight hex digits, so the
  // boundary's length varies.
  std::snprintf(buffer, sizeof(buffer), "----_=_NextPart_%04x_%04x_%04x%04x.%04x", g.data1, g.data2, g.data3,
                g.data4[0] << 8 | g.data4[1], g.data4[2] << 8 | g.data4[3]);
  return buffer;
}

std::string MakeUniqueId() {
  Guid g = NewGuid();
  char buffer[96];
  // The widths are minimums too: data1 read as signed can print as up to eleven characters with a
  // minus sign, and a byte above 99 takes three digits.
  std::snprintf(buffer, sizeof(buffer), "%8d%4d%4d%2d%2d%2d%2d%2d%2d%2d%2d", static_cast<int32_t>(g.data1), g.data2,
                g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                g.data4[7]);
  return buffer;
}
