// Hand-built DNS responses for the decoder tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dnstest {

using Bytes = std::vector<uint8_t>;

inline void U16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void U32(Bytes& b, uint32_t v) {
  U16(b, v >> 16);
  U16(b, v & 0xFFFF);
}
inline void Name(Bytes& b, const std::string& dotted) {
  std::size_t start = 0;
  while (start < dotted.size()) {
    auto dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    b.push_back(static_cast<uint8_t>(dot - start));
    b.insert(b.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  b.push_back(0);
}
inline void Header(Bytes& b, uint16_t id, unsigned flags, unsigned qd, unsigned an) {
  U16(b, id);
  U16(b, flags);
  U16(b, qd);
  U16(b, an);
  U16(b, 0);
  U16(b, 0);
}

// The answer a recursive server gives for "example.org" MX: two exchangers
// answered 20 then 10, both names compressed against the question (offset 12),
// then an A and a PTR record.
inline Bytes MxResponse(uint16_t id = 1) {
  Bytes b;
  Header(b, id, 0x8580, 1, 4);
  Name(b, "example.org");
  U16(b, 15);
  U16(b, 1);
  // MX 20 mx2.example.org: "mx2" + pointer to offset 12
  U16(b, 0xC00C); U16(b, 15); U16(b, 1); U32(b, 3600); U16(b, 2 + 4 + 2);
  U16(b, 20); b.push_back(3); b.insert(b.end(), {'m', 'x', '2'}); U16(b, 0xC00C);
  U16(b, 0xC00C); U16(b, 15); U16(b, 1); U32(b, 3600); U16(b, 2 + 4 + 2);
  U16(b, 10); b.push_back(3); b.insert(b.end(), {'m', 'x', '1'}); U16(b, 0xC00C);
  U16(b, 0xC00C); U16(b, 1); U16(b, 1); U32(b, 60); U16(b, 4);
  b.insert(b.end(), {192, 0, 2, 7});
  U16(b, 0xC00C); U16(b, 12); U16(b, 1); U32(b, 60); U16(b, 6);
  b.insert(b.end(), {3, 'p', 't', 'r'}); U16(b, 0xC00C);
  return b;
}

}  // namespace dnstest
