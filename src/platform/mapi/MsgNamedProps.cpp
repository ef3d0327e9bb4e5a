// See MsgNamedProps.h. Entry stream "__substg1.0_00030102": 8 bytes per
// name (number or string offset; property index << 16 | GUID index << 1 |
// kind). GUID stream "__substg1.0_00020102": GUID index 1 is PS_MAPI, 2 is
// PS_PUBLIC_STRINGS, 3 and up the stream's GUIDs. String stream
// "__substg1.0_00040102": a 32-bit length, UTF-16 text, padding to 4 bytes.
// Readers that look a name up go through the hashed streams
// "__substg1.0_10XX0102" instead: XX is (name id, or the CRC-32 of a string
// name, XOR the GUID index << 1 | kind) mod 0x1F, and each holds 8-byte
// entries of that id and the entry stream's index and kind.
#include "platform/mapi/MsgNamedProps.h"

#include <array>
#include <cstdio>

#include "platform/mapi/MapiGuids.h"

namespace mapi::msg {
namespace {

constexpr char kGuidStream[] = "__substg1.0_00020102";
constexpr char kEntryStream[] = "__substg1.0_00030102";
constexpr char kStringStream[] = "__substg1.0_00040102";

uint32_t GetU32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  return v;
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// CRC-32 (polynomial 0xEDB88320) as the hashed streams use it: started at
// zero and not inverted at the end, unlike zlib's.
uint32_t NameCrc(const std::string& bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::string HashedStreamName(uint32_t id, uint32_t guidIndex, bool isString) {
  char name[32];
  std::snprintf(name, sizeof name, "__substg1.0_%04X0102", 0x1000 + (id ^ (guidIndex << 1 | (isString ? 1 : 0))) % 0x1F);
  return name;
}

}  // namespace

bool ReadNameIds(const StreamSource& source, std::vector<std::optional<NamedProp>>& names, std::string& problem) {
  names.clear();
  std::string guids, entries, strings;
  if (!source(kEntryStream, entries)) return true;  // a file without named properties
  source(kGuidStream, guids);
  source(kStringStream, strings);
  if (entries.size() % 8 || guids.size() % 16) {
    problem = "named property streams have broken sizes";
    return false;
  }
  for (size_t at = 0; at < entries.size(); at += 8) {
    uint32_t key = GetU32(entries, at);
    uint32_t info = GetU32(entries, at + 4);
    size_t index = info >> 16;
    uint32_t guidIndex = (info >> 1) & 0x7FFF;
    NamedProp name;
    name.kind = (info & 1) ? MNID_STRING : MNID_ID;
    if (guidIndex == 1) name.guid = PS_MAPI;
    else if (guidIndex == 2) name.guid = PS_PUBLIC_STRINGS;
    else if (guidIndex >= 3 && (guidIndex - 3) * 16 + 16 <= guids.size())
      name.guid = GuidFromBytes(reinterpret_cast<const uint8_t*>(guids.data()) + (guidIndex - 3) * 16);
    else {
      problem = "a named property names a GUID the file does not have";
      return false;
    }
    if (name.kind == MNID_ID) {
      name.id = static_cast<LONG>(key);
    } else {
      if (key > strings.size() || strings.size() - key < 4 || GetU32(strings, key) % 2 ||
          GetU32(strings, key) > strings.size() - key - 4) {
        problem = "a named property's name lies outside the string stream";
        return false;
      }
      uint32_t length = GetU32(strings, key);
      for (size_t i = 0; i < length; i += 2)
        name.name.push_back(static_cast<char16_t>(static_cast<uint8_t>(strings[key + 4 + i]) |
                                                  static_cast<uint8_t>(strings[key + 5 + i]) << 8));
    }
    if (names.size() <= index) names.resize(index + 1);
    names[index] = std::move(name);
  }
  return true;
}

ULONG NameIdWriter::IdFor(const NamedProp& name) {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<ULONG>(kFirstNamedId + i);
  names_.push_back(name);
  return static_cast<ULONG>(kFirstNamedId + names_.size() - 1);
}

StreamMap NameIdWriter::Streams() const {
  std::vector<GUID> guids;
  std::string entries, strings;
  StreamMap hashed;
  for (size_t i = 0; i < names_.size(); ++i) {
    const NamedProp& n = names_[i];
    uint32_t guidIndex;
    if (n.guid == PS_MAPI) {
      guidIndex = 1;
    } else if (n.guid == PS_PUBLIC_STRINGS) {
      guidIndex = 2;
    } else {
      size_t g = 0;
      while (g < guids.size() && !(guids[g] == n.guid)) ++g;
      if (g == guids.size()) guids.push_back(n.guid);
      guidIndex = static_cast<uint32_t>(3 + g);
    }
    bool isString = n.kind == MNID_STRING;
    uint32_t key = static_cast<uint32_t>(n.id);
    uint32_t hashId = key;
    if (isString) {
      key = static_cast<uint32_t>(strings.size());
      std::string utf16;
      for (char16_t c : n.name) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
      }
      hashId = NameCrc(utf16);
      PutU32(strings, static_cast<uint32_t>(utf16.size()));
      strings += utf16;
      strings.resize((strings.size() + 3) & ~size_t{3}, '\0');
    }
    uint32_t info = static_cast<uint32_t>(i) << 16 | guidIndex << 1 | (isString ? 1 : 0);
    PutU32(entries, key);
    PutU32(entries, info);
    std::string& bucket = hashed[HashedStreamName(hashId, guidIndex, isString)];
    PutU32(bucket, hashId);
    PutU32(bucket, info);
  }
  std::string guidBytes;
  for (const GUID& g : guids) guidBytes += GuidBytes(g);
  hashed[kGuidStream] = guidBytes;
  hashed[kEntryStream] = entries;
  hashed[kStringStream] = strings;
  return hashed;
}

}  // namespace mapi::msg
