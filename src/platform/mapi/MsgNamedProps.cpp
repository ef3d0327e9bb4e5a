// See MsgNamedProps.h. Entry stream "__substg1.0_00030102": 8 bytes per
// name (number or string offset; property index << 16 | GUID index << 1 |
// kind). GUID stream "__substg1.0_00020102": GUID index 1 is PS_MAPI, 2 is
// PS_PUBLIC_STRINGS, 3 and up the stream's GUIDs. String stream
// "__substg1.0_00040102": a 32-bit length, UTF-16 text, padding to 4 bytes.
#include "platform/mapi/MsgNamedProps.h"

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
    uint32_t key = static_cast<uint32_t>(n.id);
    if (n.kind == MNID_STRING) {
      key = static_cast<uint32_t>(strings.size());
      PutU32(strings, static_cast<uint32_t>(n.name.size() * 2));
      for (char16_t c : n.name) {
        strings.push_back(static_cast<char>(c & 0xFF));
        strings.push_back(static_cast<char>(c >> 8));
      }
      strings.resize((strings.size() + 3) & ~size_t{3}, '\0');
    }
    PutU32(entries, key);
    PutU32(entries, static_cast<uint32_t>(i) << 16 | guidIndex << 1 | (n.kind == MNID_STRING ? 1 : 0));
  }
  std::string guidBytes;
  for (const GUID& g : guids) guidBytes += GuidBytes(g);
  return {{kGuidStream, guidBytes}, {kEntryStream, entries}, {kStringStream, strings}};
}

}  // namespace mapi::msg
