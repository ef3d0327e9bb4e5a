// Name decompression after RFC 1035 section 4.1.4, with the limits a hostile
// datagram needs: pointer hops and total length are bounded.
#include "mail/DnsPacketReader.h"

#include <cstring>

namespace {
constexpr std::size_t kMaxNameLength = 255;  // RFC 1035 2.3.4, wire form
constexpr int kMaxPointerHops = 64;          // a real name never needs this many
}  // namespace

bool DnsPacketReader::Seek(std::size_t pos) {
  if (pos > size_) return false;
  pos_ = pos;
  return true;
}

bool DnsPacketReader::ReadU16(uint16_t& value) {
  if (size_ - pos_ < 2) return false;
  value = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
  pos_ += 2;
  return true;
}

bool DnsPacketReader::ReadU32(uint32_t& value) {
  if (size_ - pos_ < 4) return false;
  value = (uint32_t{data_[pos_]} << 24) | (uint32_t{data_[pos_ + 1]} << 16) |
          (uint32_t{data_[pos_ + 2]} << 8) | uint32_t{data_[pos_ + 3]};
  pos_ += 4;
  return true;
}

bool DnsPacketReader::ReadRaw32(uint32_t& value) {
  if (size_ - pos_ < 4) return false;
  std::memcpy(&value, data_ + pos_, 4);
  pos_ += 4;
  return true;
}

bool DnsPacketReader::ReadName(std::string& name) {
  name.clear();
  std::size_t p = pos_;
  std::size_t resumeAt = 0;  // where the caller continues, once known
  bool jumped = false;
  int hops = 0;
  std::size_t wireLength = 1;  // the final zero byte
  for (;;) {
    if (p >= size_) return false;
    const uint8_t length = data_[p];
    if (length == 0) {
      pos_ = jumped ? resumeAt : p + 1;
      return true;
    }
    if ((length & 0xC0) == 0xC0) {
      if (p + 1 >= size_) return false;
      if (!jumped) resumeAt = p + 2;
      jumped = true;
      if (++hops > kMaxPointerHops) return false;
      p = (static_cast<std::size_t>(length & 0x3F) << 8) | data_[p + 1];
      continue;
    }
    // 1..191 is a label length; labels over 63 bytes are not valid DNS but
    // are bounded by the checks below, so they are read as they come.
    if (size_ - p - 1 < length) return false;
    wireLength += length + 1u;
    if (wireLength > kMaxNameLength) return false;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(data_ + p + 1), length);
    p += 1u + length;
  }
}
