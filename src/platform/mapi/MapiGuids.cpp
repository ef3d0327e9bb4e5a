// See MapiGuids.h.
#include "platform/mapi/MapiGuids.h"

#include <cstdio>
#include <random>

namespace mapi {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPIProp = {0x00020303, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPIContainer = {0x0002030B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPIFolder = {0x0002030C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMessage = {0x00020307, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IAttachment = {0x00020308, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMsgStore = {0x00020306, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPITable = {0x00020301, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPISession = {0x00020300, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPIStatus = {0x00020305, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID PS_PUBLIC_STRINGS = {0x00020329, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID PS_MAPI = {0x00020328, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID PSETID_Common = {0x00062008, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID PSETID_Address = {0x00062004, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID PS_INTERNET_HEADERS = {0x00020386, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// 812B1FA4-BEA3-1019-9D6E-00DD010F5402 as its bytes on the wire.
const MAPIUID MUID_ONE_OFF = {0xA41F2B81, 0xA3BE, 0x1910, {0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02}};

// Uppercase hex, with Data4[0..1] as the fourth group and Data4[2..7] as the fifth; the 38
// characters and the terminator fit in 40 bytes.
std::string GuidToText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool GuidFromText(const std::string& text, GUID& g) {
  unsigned d1, d2, d3, b[8];
  int used = 0;
  // sscanf's return of 11 does not count %n; used must equal the text length, so anything after
  // the closing brace fails. Each width is only a maximum, so groups with fewer digits and
  // lowercase hex are also accepted.
  if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                  &b[3], &b[4], &b[5], &b[6], &b[7], &used) != 11 ||
      used != static_cast<int>(text.size()))
    return false;
  g.Data1 = d1;
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b[i]);
  return true;
}

// Data1, Data2 and Data3 go least significant byte first and Data4 as is, so a Data1 of 0x12345678
// becomes bytes 78 56 34 12.
std::string GuidBytes(const GUID& g) {
  std::string out(16, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(g.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) out[4 + i] = static_cast<char>(g.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) out[6 + i] = static_cast<char>(g.Data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<char>(g.Data4[i]);
  return out;
}

GUID GuidFromBytes(const uint8_t* p) {
  GUID g{};
  // Reads exactly 16 bytes, the inverse of GuidBytes. p[3] is widened before the 24-bit shift so a
  // top byte of 0x80 or more is not shifted into the sign of an int.
  g.Data1 = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  g.Data2 = static_cast<uint16_t>(p[4] | p[5] << 8);
  g.Data3 = static_cast<uint16_t>(p[6] | p[7] << 8);
  for (int i = 0; i < 8; ++i) g.Data4[i] = p[8 + i];
  return g;
}

// Sixteen bytes from random_device, then marked as an RFC 4122 version 4 identifier.
GUID NewGuid() {
  std::random_device rd;
  uint8_t bytes[16];
  for (auto& b : bytes) b = static_cast<uint8_t>(rd());
  // In this little-endian layout bytes[7] is the high byte of Data3, so the version 4 lands as the
  // first hex digit of the third group.
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);
  // bytes[8] is Data4[0]; its top two bits become 10, the RFC 4122 variant.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return GuidFromBytes(bytes);
}

}  // namespace mapi
