// See RegistryTypes.h.
#include "platform/registry/RegistryTypes.h"

namespace reg {

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk: return "ok";
    case Status::kNotFound: return "not found";
    case Status::kBadPath: return "bad key path";
    case Status::kHasSubkeys: return "key has subkeys";
    case Status::kWrongType: return "value has another type";
    case Status::kKeyDeleted: return "key was deleted";
    case Status::kNotOpen: return "key not open";
    case Status::kIoError: return "hive file not readable or writable";
    case Status::kCorrupt: return "hive file does not parse";
  }
  return "unknown";
}

// For {"a","bc"} the data is "a\0bc\0\0"; an empty list gives a single NUL, which SplitMultiString
// reads back as no entries.
std::string JoinMultiString(const std::vector<std::string>& entries) {
  std::string data;
  for (const std::string& entry : entries) {
    data += entry;
    data += '\0';
  }
  data += '\0';
  return data;
}

// Stops at the first empty entry, so the double NUL ends the list and "a\0\0b\0" gives only {"a"};
// text after the last NUL with no terminator still becomes an entry.
std::vector<std::string> SplitMultiString(const std::string& data) {
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find('\0', pos);
    if (end == std::string::npos) end = data.size();
    if (end == pos) break;
    entries.push_back(data.substr(pos, end - pos));
    pos = end + 1;
  }
  return entries;
}

// Byte i holds bits 8i to 8i+7, so 0x01020304 is stored as the bytes 04 03 02 01.
std::string EncodeDword(uint32_t value) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return data;
}

// Only one trailing NUL is removed, so "ab\0\0" reads as "ab\0"; data without a final NUL comes
// back unchanged.
std::string TextOfStringData(const std::string& data) {
  if (!data.empty() && data.back() == '\0') return data.substr(0, data.size() - 1);
  return data;
}

}  // namespace reg
