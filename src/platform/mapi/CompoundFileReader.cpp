// See CompoundFileReader.h. Offsets and field sizes are those of [MS-CFB]
// section 2.2 (header) and 2.6 (directory entry).
#include "platform/mapi/CompoundFileReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/mapi/PropCodec.h"

namespace mapi {
namespace {

// Little-endian read of two bytes at `at`, e.g. 0x3E 0x00 gives 0x003E. There is no bounds check,
// so callers must keep at + 2 within b.
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Little-endian: byte i is shifted left by 8 * i. Callers must keep four bytes within b.
uint32_t U32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

// Low half from `at`, high half from at + 4.
uint64_t U64(std::string_view b, size_t at) { return U32(b, at) | static_cast<uint64_t>(U32(b, at + 4)) << 32; }

// Upper-cases ASCII letters and the Latin-1 units 0xE0 to 0xFE except 0xF7 by subtracting 0x20, so
// 0xE9 becomes 0xC9. Every other unit, including 0xFF, is left unchanged.
char16_t Upper(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  return c;
}

}  // namespace

int cfb::CompareNames(const std::u16string& a, const std::u16string& b) {
  // Length decides first, so "ZZ" sorts before "AAA" whatever the letters.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Each step needs what the previous one filled in (sector size, FAT, entries), so they run in this
// order and stop at the first failure, dropping the reader.
std::unique_ptr<CompoundFileReader> CompoundFileReader::Open(std::string_view bytes, std::string& problem) {
  std::unique_ptr<CompoundFileReader> reader(new CompoundFileReader(bytes));
  if (!reader->ReadHeader(problem) || !reader->ReadFat(problem) || !reader->ReadDirectory(problem) ||
      !reader->BuildTree(problem))
    return nullptr;
  return reader;
}

bool CompoundFileReader::ReadHeader(std::string& problem) {
  if (bytes_.size() < cfb::kHeaderSize || std::memcmp(bytes_.data(), cfb::kSignature, 8) != 0) {
    problem = "not a compound file (no signature)";
    return false;
  }
  // The field at 28 must read 0xFFFE. Only version 3 with shift 9 (512-byte sectors) or version 4
  // with shift 12 (4096-byte sectors) is accepted, and the field at 32 must be 6.
  uint16_t major = U16(bytes_, 26);
  sectorShift_ = U16(bytes_, 30);
  if (U16(bytes_, 28) != 0xFFFE || !((major == 3 && sectorShift_ == 9) || (major == 4 && sectorShift_ == 12)) ||
      U16(bytes_, 32) != 6) {
    problem = "compound file header has an unknown version or sector size";
    return false;
  }
  version4_ = major == 4;
  sectorSize_ = size_t{1} << sectorShift_;
  if (U32(bytes_, 56) != cfb::kMiniStreamCutoff) {
    problem = "compound file header has an unknown mini stream cutoff";
    return false;
  }
  // A last sector cut short still counts; reads check what is really there.
  sectorCount_ = bytes_.size() <= sectorSize_ ? 0 : (bytes_.size() - sectorSize_ + sectorSize_ - 1) / sectorSize_;
  fatSectors_ = U32(bytes_, 44);
  firstDirectory_ = U32(bytes_, 48);
  firstMiniFat_ = U32(bytes_, 60);
  miniFatSectors_ = U32(bytes_, 64);
  firstDifat_ = U32(bytes_, 68);
  difatSectors_ = U32(bytes_, 72);
  // Bounding these counts by the file's sector count also bounds the loops that read FAT, DIFAT
  // and mini FAT sectors.
  if (fatSectors_ > sectorCount_ || difatSectors_ > sectorCount_ || miniFatSectors_ > sectorCount_) {
    problem = "compound file header counts more sectors than the file has";
    return false;
  }
  return true;
}

bool CompoundFileReader::ReadFat(std::string& problem) {
  std::vector<uint32_t> fatSectors;
  // The header holds up to 109 FAT sector numbers from offset 76; only as many as the header's
  // count are taken.
  for (size_t i = 0; i < cfb::kHeaderDifatCount && fatSectors.size() < fatSectors_; ++i)
    fatSectors.push_back(U32(bytes_, 76 + 4 * i));
  uint32_t difat = firstDifat_;
  // Each DIFAT sector lists sectorSize / 4 - 1 FAT sector numbers (127 for 512-byte sectors), and
  // its last slot holds the next DIFAT sector's number.
  size_t perDifat = sectorSize_ / 4 - 1;
  for (uint32_t n = 0; fatSectors.size() < fatSectors_; ++n) {
    // Checking the DIFAT sectors read against the header's count ends the walk even if the links
    // form a loop.
    if (n >= difatSectors_ || difat >= sectorCount_) {
      problem = "compound file DIFAT ends before every FAT sector is named";
      return false;
    }
    // Sector n starts at (n + 1) << sectorShift_ because the header sits where sector -1 would be:
    // sector 0 is at 512 in version 3 and at 4096 in version 4.
    size_t at = (static_cast<size_t>(difat) + 1) << sectorShift_;
    if (at + sectorSize_ > bytes_.size()) {
      problem = "compound file DIFAT sector lies outside the file";
      return false;
    }
    for (size_t i = 0; i < perDifat && fatSectors.size() < fatSectors_; ++i) fatSectors.push_back(U32(bytes_, at + 4 * i));
    difat = U32(bytes_, at + 4 * perDifat);
  }
  // fat_ joins the FAT sectors in order, so entry k of fat_ is the sector after sector k; each FAT
  // sector adds sectorSize / 4 entries.
  fat_.reserve(fatSectors.size() * (sectorSize_ / 4));
  for (uint32_t sector : fatSectors) {
    size_t at = (static_cast<size_t>(sector) + 1) << sectorShift_;
    if (sector >= sectorCount_ || at + sectorSize_ > bytes_.size()) {
      problem = "compound file FAT sector lies outside the file";
      return false;
    }
    for (size_t i = 0; i < sectorSize_ / 4; ++i) fat_.push_back(U32(bytes_, at + 4 * i));
  }
  return true;
}

bool CompoundFileReader::Chain(const std::vector<uint32_t>& table, uint32_t start, size_t count,
                               std::vector<uint32_t>& out) const {
  out.clear();
  // visited is sized to the table, so each sector may appear once; a repeat means a loop.
  std::vector<bool> visited(table.size(), false);
  uint32_t sector = start;
  while (out.size() < count) {
    // Reaching the end marker counts as success only when the whole chain was asked for. With
    // table {1, 2, kEndOfChain} and start 0, count 3 gives {0, 1, 2}, but count 4 fails.
    if (sector == cfb::kEndOfChain) return count == std::numeric_limits<size_t>::max();
    if (sector >= table.size() || visited[sector]) return false;  // leaves the table or loops
    visited[sector] = true;
    out.push_back(sector);
    sector = table[sector];
  }
  return true;
}

bool CompoundFileReader::RegularPieces(uint32_t start, uint64_t size, const PieceSink& sink) const {
  // Checking size against the file first bounds the sector count, and so the chain walk, by the
  // file size.
  if (size > bytes_.size()) return false;
  std::vector<uint32_t> chain;
  // Rounds up: 1300 bytes with 512-byte sectors need 3 sectors, read as 512, 512 and 276 bytes.
  // The last sector may be cut short as long as the bytes it needs exist.
  if (!Chain(fat_, start, (size + sectorSize_ - 1) / sectorSize_, chain)) return false;
  // Sectors that follow each other in the file go out as one piece.
  uint64_t left = size;
  size_t runStart = 0, runLength = 0;
  for (uint32_t sector : chain) {
    size_t at = (static_cast<size_t>(sector) + 1) << sectorShift_;
    size_t want = static_cast<size_t>(std::min<uint64_t>(sectorSize_, left));
    if (sector >= sectorCount_ || at + want > bytes_.size()) return false;
    // Sectors 4, 5 and 6 start at 2560, 3072 and 3584 and go out as one 1536-byte piece; a jump
    // sends the current run before a new one starts.
    if (runLength && runStart + runLength != at) {
      if (!sink(bytes_.substr(runStart, runLength))) return false;
      runLength = 0;
    }
    if (!runLength) runStart = at;
    runLength += want;
    left -= want;
  }
  // A size of 0 yields no sectors and no sink call; a false from the sink makes the whole read
  // false.
  return !runLength || sink(bytes_.substr(runStart, runLength));
}

bool CompoundFileReader::ReadRegular(uint32_t start, uint64_t size, std::string& out) const {
  out.clear();
  if (size > bytes_.size()) return false;
  // The check above limits the reserve to the file's size.
  out.reserve(size);
  return RegularPieces(start, size, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
}

bool CompoundFileReader::ReadDirectory(std::string& problem) {
  std::vector<uint32_t> chain;
  // The directory's length is not taken from the header: the whole FAT chain from firstDirectory_
  // is walked and read as full sectors.
  if (!Chain(fat_, firstDirectory_, std::numeric_limits<size_t>::max(), chain) || chain.empty()) {
    problem = "compound file directory chain is broken";
    return false;
  }
  std::string directory;
  if (!ReadRegular(firstDirectory_, static_cast<uint64_t>(chain.size()) * sectorSize_, directory)) {
    problem = "compound file directory lies outside the file";
    return false;
  }
  // Trailing bytes too few for a full 128-byte entry are ignored.
  size_t count = directory.size() / cfb::kDirectoryEntrySize;
  entries_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    std::string_view raw(directory.data() + i * cfb::kDirectoryEntrySize, cfb::kDirectoryEntrySize);
    cfb::DirectoryEntry& e = entries_[i];
    uint8_t type = static_cast<uint8_t>(raw[66]);
    // Skipped entries keep their defaults, so their type stays kUnused, which BuildTree refuses to
    // link.
    if (type != 1 && type != 2 && type != 5) continue;  // unused or unknown: never part of the tree
    uint16_t nameBytes = U16(raw, 64);
    // The name length is in bytes and counts the terminator, so 64 bytes is the 32-unit limit; an
    // odd count cannot be UTF-16.
    if (nameBytes > 64 || nameBytes % 2) {
      problem = "compound file directory entry " + std::to_string(i) + " has a bad name length";
      return false;
    }
    std::u16string name;
    // k + 2 < nameBytes drops the two-byte terminator: nameBytes 10 gives 4 units, and 0 or 2 give
    // an empty name.
    for (size_t k = 0; k + 2 < nameBytes + 0u; k += 2) name.push_back(static_cast<char16_t>(U16(raw, k)));
    e.name = Utf16ToUtf8(name);
    e.type = static_cast<cfb::EntryType>(type);
    e.left = U32(raw, 68);
    e.right = U32(raw, 72);
    e.child = U32(raw, 76);
    e.start = U32(raw, 116);
    // Version 3 files may carry garbage in the high half.
    e.size = version4_ ? U64(raw, 120) : U32(raw, 120);
  }
  // Entry 0 must be the root, since kRoot is 0 and both BuildTree and LoadMiniStream start there.
  if (entries_.empty() || entries_[0].type != cfb::EntryType::kRoot) {
    problem = "compound file has no root entry";
    return false;
  }
  return true;
}

bool CompoundFileReader::BuildTree(std::string& problem) {
  // A storage's child is the top of a binary tree of siblings joined by left and right, and an
  // in-order walk lists them in the directory's order into children_. Storages found along the way
  // are pushed onto storages and walked in turn.
  children_.assign(entries_.size(), {});
  std::vector<bool> seen(entries_.size(), false);
  // Marking the root as seen means any link back to it is refused.
  seen[kRoot] = true;
  std::vector<uint32_t> storages{kRoot};
  auto refuse = [&problem](const std::string& why) {
    problem = "compound file directory " + why;
    return false;
  };
  while (!storages.empty()) {
    uint32_t storage = storages.back();
    storages.pop_back();
    // In-order walk of the sibling tree without recursion: a hostile tree
    // may be a list thousands deep.
    std::vector<uint32_t> stack;
    uint32_t node = entries_[storage].child;
    while (node != cfb::kNoStream || !stack.empty()) {
      while (node != cfb::kNoStream) {
        if (node >= entries_.size() || entries_[node].type == cfb::EntryType::kUnused ||
            entries_[node].type == cfb::EntryType::kRoot)
          return refuse("names an entry that does not exist");
        // seen covers all storages, so an entry reached twice, from the same tree or from another,
        // is refused.
        if (seen[node]) return refuse("has a cycle or an entry with two parents");
        seen[node] = true;
        stack.push_back(node);
        node = entries_[node].left;
      }
      node = stack.back();
      stack.pop_back();
      children_[storage].push_back(node);
      // Only storages are walked further; a stream's child field is never followed.
      if (entries_[node].type == cfb::EntryType::kStorage) storages.push_back(node);
      node = entries_[node].right;
    }
  }
  return true;
}

// Linear search over the storage's children that converts each name back to UTF-16 and compares it
// as CompareNames does; the first match wins. storage is used as an index without a check.
uint32_t CompoundFileReader::Find(uint32_t storage, const std::string& name) const {
  std::u16string wanted = Utf8ToUtf16(name);
  for (uint32_t id : children_[storage])
    if (cfb::CompareNames(Utf8ToUtf16(entries_[id].name), wanted) == 0) return id;
  return cfb::kNoStream;
}

// Loaded on first need and kept; mutable members allow this from const readers. miniLoaded_ is set
// only after both reads succeed, so a failure is tried again on the next call.
bool CompoundFileReader::LoadMiniStream(std::string& problem) const {
  if (miniLoaded_) return true;
  // The root entry's start and size describe the mini stream, which is stored in regular sectors.
  const cfb::DirectoryEntry& root = entries_[kRoot];
  if (!ReadRegular(root.start, root.size, miniStream_)) {
    problem = "compound file mini stream is broken";
    return false;
  }
  std::string miniFat;
  // With no mini FAT sectors, miniFat_ stays empty, so any mini chain then fails in Chain.
  if (miniFatSectors_ && !ReadRegular(firstMiniFat_, static_cast<uint64_t>(miniFatSectors_) * sectorSize_, miniFat)) {
    problem = "compound file mini FAT is broken";
    return false;
  }
  miniFat_.clear();
  for (size_t i = 0; i + 4 <= miniFat.size(); i += 4) miniFat_.push_back(U32(miniFat, i));
  miniLoaded_ = true;
  return true;
}

bool CompoundFileReader::ReadStreamPieces(uint32_t id, const PieceSink& sink, std::string& problem) const {
  // Streams in regular sectors go out piece by piece without a copy. Smaller streams, and ids that
  // are not streams, go through ReadStream, which copies and checks them, and reach the sink as
  // one piece, even when empty.
  if (id < entries_.size() && entries_[id].type == cfb::EntryType::kStream && entries_[id].size >= cfb::kMiniStreamCutoff) {
    if (RegularPieces(entries_[id].start, entries_[id].size, sink)) return true;
    // A message the sink already left in problem is kept.
    if (problem.empty()) problem = "stream \"" + entries_[id].name + "\" is longer than its sector chain";
    return false;
  }
  std::string whole;
  return ReadStream(id, whole, problem) && sink(whole);
}

bool CompoundFileReader::ReadStream(uint32_t id, std::string& out, std::string& problem) const {
  out.clear();
  if (id >= entries_.size() || entries_[id].type != cfb::EntryType::kStream) {
    problem = "compound file entry is not a stream";
    return false;
  }
  const cfb::DirectoryEntry& e = entries_[id];
  // An empty stream needs no chain, so its start is never looked at.
  if (e.size == 0) return true;
  // Streams of at least kMiniStreamCutoff bytes live in regular sectors, smaller ones in the mini
  // stream.
  if (e.size >= cfb::kMiniStreamCutoff) {
    if (ReadRegular(e.start, e.size, out)) return true;
    problem = "stream \"" + e.name + "\" is longer than its sector chain";
    return false;
  }
  if (!LoadMiniStream(problem)) return false;
  std::vector<uint32_t> chain;
  if (!Chain(miniFat_, e.start, (e.size + cfb::kMiniSectorSize - 1) / cfb::kMiniSectorSize, chain)) {
    problem = "stream \"" + e.name + "\" is longer than its mini sector chain";
    return false;
  }
  for (uint32_t sector : chain) {
    // Mini sector n sits at n * 64 inside the mini stream, with no header offset. A 100-byte
    // stream needs 2 mini sectors and takes 64 then 36 bytes, since want is what out still lacks.
    size_t at = static_cast<size_t>(sector) * cfb::kMiniSectorSize;
    size_t want = std::min<uint64_t>(cfb::kMiniSectorSize, e.size - out.size());
    if (at + want > miniStream_.size()) {
      problem = "stream \"" + e.name + "\" lies outside the mini stream";
      return false;
    }
    out.append(miniStream_, at, want);
  }
  return true;
}

}  // namespace mapi
