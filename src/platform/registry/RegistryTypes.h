// Value types, hives and status codes of the registry stand-in, plus the
// multi-string encoding that REG_MULTI_SZ values use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reg {

// Numbers as the original registry has them, so stored types stay meaningful.
enum ValueType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

enum class Hive { kCurrentUser, kLocalMachine, kClassesRoot };

enum class Status {
  kOk,
  kNotFound,     // key or value does not exist
  kBadPath,      // key path malformed (leading backslash, empty component)
  kHasSubkeys,   // DeleteKey on a key that still has subkeys
  kWrongType,    // typed query of a value stored with another type
  kKeyDeleted,   // the open key was deleted meanwhile
  kNotOpen,      // operation on a closed key handle
  kIoError,      // hive file could not be read or written
  kCorrupt,      // hive file does not parse; nothing is written over it
};

const char* StatusText(Status status);

// A stored value: its name ("" is the key's default value), type and the
// raw bytes as the original API returns them (REG_SZ includes its NUL,
// REG_DWORD is 4 bytes little-endian).
struct Value {
  std::string name;
  uint32_t type = kRegNone;
  std::string data;
  bool operator==(const Value&) const = default;
};

// Each entry followed by NUL, then one more NUL. Entries must not be empty
// or contain NUL (an empty entry would end the list early).
std::string JoinMultiString(const std::vector<std::string>& entries);
// Entries up to the first empty one; a missing final terminator is tolerated.
std::vector<std::string> SplitMultiString(const std::string& data);

std::string EncodeDword(uint32_t value);
// The text of REG_SZ data: the bytes without the one terminating NUL, so a
// text with any bytes (even NUL) comes back as it was set.
std::string TextOfStringData(const std::string& data);

}  // namespace reg
