// Constants and the directory entry of compound files as published in
// [MS-CFB]: a 512-byte header, sectors chained by the FAT, small streams in
// the mini stream, and a directory of 128-byte entries forming one
// red-black tree of children per storage.
#pragma once

#include <cstdint>
#include <string>

namespace mapi::cfb {

constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kDifatSector = 0xFFFFFFFC;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;

constexpr size_t kHeaderSize = 512;
constexpr size_t kDirectoryEntrySize = 128;
constexpr size_t kHeaderDifatCount = 109;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr size_t kMiniSectorSize = 64;
constexpr size_t kMaxNameChars = 31;  // 32 UTF-16 units with the terminator

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

enum class EntryType : uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

struct DirectoryEntry {
  std::string name;  // UTF-8
  EntryType type = EntryType::kUnused;
  uint32_t left = kNoStream;
  uint32_t right = kNoStream;
  uint32_t child = kNoStream;
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
};

// The directory's order of siblings: shorter names first, then by the
// upper-cased UTF-16 units. Negative, zero or positive as for strcmp.
int CompareNames(const std::u16string& a, const std::u16string& b);

}  // namespace mapi::cfb
