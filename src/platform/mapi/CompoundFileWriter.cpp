// See CompoundFileWriter.h. The file is laid out as: mini stream, large
// streams, mini FAT, directory, FAT, DIFAT; the FAT describes itself, so its
// size is found by iterating until it covers every sector including its own.
#include "platform/mapi/CompoundFileWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/mapi/PropCodec.h"

namespace mapi {
namespace {

constexpr size_t kSector = 512;
constexpr size_t kPerFat = kSector / 4;
constexpr size_t kPerDifat = kPerFat - 1;

void Put16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v);
  out[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

size_t Sectors(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit; }

struct Placed {
  uint32_t left = cfb::kNoStream, right = cfb::kNoStream, child = cfb::kNoStream;
  bool black = true;
  uint32_t start = cfb::kEndOfChain;
  uint64_t size = 0;
};

// A balanced tree over sorted[lo, hi): every null link lies at depth d or
// d + 1, so colouring the nodes of the deepest level red and the rest black
// gives every path the same number of black nodes.
uint32_t PlaceSiblings(const std::vector<uint32_t>& sorted, size_t lo, size_t hi, unsigned depth,
                       unsigned deepest, std::vector<Placed>& placed) {
  if (lo >= hi) return cfb::kNoStream;
  size_t mid = lo + (hi - lo) / 2;
  Placed& node = placed[sorted[mid]];
  node.black = depth == 0 || depth < deepest;
  uint32_t left = PlaceSiblings(sorted, lo, mid, depth + 1, deepest, placed);
  uint32_t right = PlaceSiblings(sorted, mid + 1, hi, depth + 1, deepest, placed);
  placed[sorted[mid]].left = left;
  placed[sorted[mid]].right = right;
  return sorted[mid];
}

unsigned FloorLog2(size_t n) {
  unsigned d = 0;
  while (n >>= 1) ++d;
  return d;
}

}  // namespace

CompoundFileWriter::CompoundFileWriter() { nodes_.push_back({cfb::EntryType::kRoot, u"Root Entry", {}, {}}); }

bool CompoundFileWriter::Add(uint32_t parent, const std::string& name, cfb::EntryType type, std::string data,
                             uint32_t& id) {
  std::u16string wide = Utf8ToUtf16(name);
  if (parent >= nodes_.size() || nodes_[parent].type == cfb::EntryType::kStream || wide.empty() ||
      wide.size() > cfb::kMaxNameChars)
    return false;
  for (uint32_t sibling : nodes_[parent].children)
    if (cfb::CompareNames(nodes_[sibling].name, wide) == 0) return false;
  id = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back({type, std::move(wide), std::move(data), {}});
  nodes_[parent].children.push_back(id);
  return true;
}

bool CompoundFileWriter::AddStorage(uint32_t parent, const std::string& name, uint32_t& id) {
  return Add(parent, name, cfb::EntryType::kStorage, {}, id);
}

bool CompoundFileWriter::AddStream(uint32_t parent, const std::string& name, std::string data) {
  uint32_t id = 0;
  return Add(parent, name, cfb::EntryType::kStream, std::move(data), id);
}

bool CompoundFileWriter::Build(std::string& out, std::string& problem) const {
  std::vector<Placed> placed(nodes_.size());
  std::vector<uint32_t> miniFat;
  size_t miniBytes = 0;
  size_t bigSectors = 0;
  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.type != cfb::EntryType::kStream) continue;
    if (n.data.size() > std::numeric_limits<uint32_t>::max()) {
      problem = "a stream is larger than a compound file of version 3 can hold";
      return false;
    }
    placed[i].size = n.data.size();
    if (n.data.empty()) continue;
    if (n.data.size() < cfb::kMiniStreamCutoff) {
      size_t count = Sectors(n.data.size(), cfb::kMiniSectorSize);
      placed[i].start = static_cast<uint32_t>(miniFat.size());
      for (size_t k = 0; k < count; ++k)
        miniFat.push_back(k + 1 < count ? static_cast<uint32_t>(miniFat.size() + 1) : cfb::kEndOfChain);
      miniBytes += count * cfb::kMiniSectorSize;
    } else {
      bigSectors += Sectors(n.data.size(), kSector);
    }
  }
  size_t miniStreamSectors = Sectors(miniBytes, kSector);
  size_t miniFatSectors = Sectors(miniFat.size() * 4, kSector);
  size_t directorySectors = Sectors(nodes_.size() * cfb::kDirectoryEntrySize, kSector);
  size_t dataSectors = miniStreamSectors + bigSectors + miniFatSectors + directorySectors;
  size_t fatSectors = 0, difatSectors = 0;
  for (;;) {
    size_t fat = Sectors(dataSectors + fatSectors + difatSectors, kPerFat);
    size_t difat = fat > cfb::kHeaderDifatCount ? Sectors(fat - cfb::kHeaderDifatCount, kPerDifat) : 0;
    if (fat == fatSectors && difat == difatSectors) break;
    fatSectors = fat;
    difatSectors = difat;
  }
  size_t total = dataSectors + fatSectors + difatSectors;
  if (total >= cfb::kMaxRegularSector) {
    problem = "the message is too large for a compound file";
    return false;
  }
  std::vector<uint32_t> fat(fatSectors * kPerFat, cfb::kFreeSector);
  uint32_t next = 0;
  auto chain = [&fat, &next](size_t count) {
    uint32_t start = next;
    for (size_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 < count ? next + 1 : cfb::kEndOfChain;
    return count ? start : cfb::kEndOfChain;
  };
  placed[kRoot].start = chain(miniStreamSectors);
  placed[kRoot].size = miniBytes;
  for (uint32_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].type == cfb::EntryType::kStream && nodes_[i].data.size() >= cfb::kMiniStreamCutoff)
      placed[i].start = chain(Sectors(nodes_[i].data.size(), kSector));
  uint32_t miniFatStart = chain(miniFatSectors);
  uint32_t directoryStart = chain(directorySectors);
  uint32_t fatStart = next;
  for (size_t k = 0; k < fatSectors; ++k) fat[next++] = cfb::kFatSector;
  uint32_t difatStart = next;
  for (size_t k = 0; k < difatSectors; ++k) fat[next++] = cfb::kDifatSector;

  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    std::vector<uint32_t> sorted = nodes_[i].children;
    if (sorted.empty()) continue;
    std::sort(sorted.begin(), sorted.end(),
              [this](uint32_t a, uint32_t b) { return cfb::CompareNames(nodes_[a].name, nodes_[b].name) < 0; });
    placed[i].child = PlaceSiblings(sorted, 0, sorted.size(), 0, FloorLog2(sorted.size()), placed);
  }

  out.assign(kSector * (1 + total), '\0');
  std::memcpy(out.data(), cfb::kSignature, 8);
  Put16(out, 24, 0x003E);
  Put16(out, 26, 3);
  Put16(out, 28, 0xFFFE);
  Put16(out, 30, 9);
  Put16(out, 32, 6);
  Put32(out, 44, static_cast<uint32_t>(fatSectors));
  Put32(out, 48, directoryStart);
  Put32(out, 56, cfb::kMiniStreamCutoff);
  Put32(out, 60, miniFatSectors ? miniFatStart : cfb::kEndOfChain);
  Put32(out, 64, static_cast<uint32_t>(miniFatSectors));
  Put32(out, 68, difatSectors ? difatStart : cfb::kEndOfChain);
  Put32(out, 72, static_cast<uint32_t>(difatSectors));
  for (size_t k = 0; k < cfb::kHeaderDifatCount; ++k)
    Put32(out, 76 + 4 * k, k < fatSectors ? static_cast<uint32_t>(fatStart + k) : cfb::kFreeSector);

  auto sectorAt = [](uint32_t sector) { return (static_cast<size_t>(sector) + 1) * kSector; };
  size_t miniAt = 0;
  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.type != cfb::EntryType::kStream || n.data.empty()) continue;
    if (n.data.size() < cfb::kMiniStreamCutoff) {
      // The mini stream's sectors are consecutive, so its bytes are too.
      std::memcpy(out.data() + sectorAt(placed[kRoot].start) + miniAt, n.data.data(), n.data.size());
      miniAt += Sectors(n.data.size(), cfb::kMiniSectorSize) * cfb::kMiniSectorSize;
    } else {
      std::memcpy(out.data() + sectorAt(placed[i].start), n.data.data(), n.data.size());
    }
  }
  for (size_t k = 0; k < miniFat.size(); ++k) Put32(out, sectorAt(miniFatStart) + 4 * k, miniFat[k]);
  for (size_t k = miniFat.size(); k < miniFatSectors * kPerFat; ++k)
    Put32(out, sectorAt(miniFatStart) + 4 * k, cfb::kFreeSector);

  size_t directoryAt = sectorAt(directoryStart);
  for (size_t i = 0; i < directorySectors * kSector / cfb::kDirectoryEntrySize; ++i) {
    size_t at = directoryAt + i * cfb::kDirectoryEntrySize;
    if (i >= nodes_.size()) {
      Put32(out, at + 68, cfb::kNoStream);
      Put32(out, at + 72, cfb::kNoStream);
      Put32(out, at + 76, cfb::kNoStream);
      continue;
    }
    const Node& n = nodes_[i];
    const Placed& p = placed[i];
    for (size_t c = 0; c < n.name.size(); ++c) Put16(out, at + 2 * c, static_cast<uint16_t>(n.name[c]));
    Put16(out, at + 64, static_cast<uint16_t>((n.name.size() + 1) * 2));
    out[at + 66] = static_cast<char>(n.type);
    out[at + 67] = p.black ? 1 : 0;
    Put32(out, at + 68, p.left);
    Put32(out, at + 72, p.right);
    Put32(out, at + 76, p.child);
    Put32(out, at + 116, n.type == cfb::EntryType::kStorage ? 0 : p.start);
    Put32(out, at + 120, static_cast<uint32_t>(p.size));
  }
  for (size_t k = 0; k < fat.size(); ++k) Put32(out, sectorAt(fatStart) + 4 * k, fat[k]);
  for (size_t d = 0; d < difatSectors; ++d) {
    size_t at = sectorAt(static_cast<uint32_t>(difatStart + d));
    for (size_t k = 0; k < kPerDifat; ++k) {
      size_t index = cfb::kHeaderDifatCount + d * kPerDifat + k;
      Put32(out, at + 4 * k, index < fatSectors ? static_cast<uint32_t>(fatStart + index) : cfb::kFreeSector);
    }
    Put32(out, at + 4 * kPerDifat, d + 1 < difatSectors ? static_cast<uint32_t>(difatStart + d + 1) : cfb::kEndOfChain);
  }
  return true;
}

}  // namespace mapi
