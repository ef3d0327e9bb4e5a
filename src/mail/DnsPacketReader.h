// Bounds-checked reading of a DNS message (RFC 1035 section 4): numbers in
// network order and possibly compressed names. Every read fails cleanly
// instead of passing the end of the datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class DnsPacketReader {
 public:
  DnsPacketReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Position() const { return pos_; }
  std::size_t Size() const { return size_; }
  // False when `pos` lies past the end.
  bool Seek(std::size_t pos);
  bool Skip(std::size_t count) { return Seek(pos_ + count); }

  bool ReadU16(uint16_t& value);
  bool ReadU32(uint32_t& value);
  // Reads four bytes as they stand (an A record's address, kept as received).
  bool ReadRaw32(uint32_t& value);
  // Reads a name at the current position, following compression pointers.
  // Labels are joined with dots. Fails on a pointer loop, a name longer than
  // 255 bytes on the wire or a read past the end.
  bool ReadName(std::string& name);

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};
