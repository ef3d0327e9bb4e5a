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

// Sector size of a version 3 file; the sector shift of 9 that WriteHeader writes must agree with
// it, since 2^9 = 512.
constexpr size_t kSector = 512;
// Each FAT or mini FAT sector holds 512 / 4 = 128 four-byte sector numbers.
constexpr size_t kPerFat = kSector / 4;
// A DIFAT sector gives its last slot to the number of the next DIFAT sector, so it holds 127 FAT
// sector numbers.
constexpr size_t kPerDifat = kPerFat - 1;

// Put16 and Put32 write little-endian into bytes that already exist in `out` and never grow it, so
// the caller must size `out` first, as Build does with out.assign.
void Put16(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v);
  out[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

// Rounds up to whole units: Sectors(1000, 512) = 2, Sectors(512, 512) = 1, Sectors(0, 512) = 0.
size_t Sectors(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit; }

// Defaults mean no links, black, no first sector and size 0; empty streams and storages keep start
// at kEndOfChain here, and WriteDirectory writes 0 for storages.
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
  // An empty range yields kNoStream, which becomes the parent's null link.
  if (lo >= hi) return cfb::kNoStream;
  // Splits at the lower middle: lo = 0, hi = 4 gives mid = 2, so the left subtree gets two nodes
  // and the right one.
  size_t mid = lo + (hi - lo) / 2;
  Placed& node = placed[sorted[mid]];
  // Depth 0 is always black. For 4 siblings, deepest = 2: the root (index 2) and index 1 at depth
  // 1 are black, index 3 at depth 1 is black, and index 0 at depth 2 is red, so every path meets
  // two black nodes.
  node.black = depth == 0 || depth < deepest;
  uint32_t left = PlaceSiblings(sorted, lo, mid, depth + 1, deepest, placed);
  uint32_t right = PlaceSiblings(sorted, mid + 1, hi, depth + 1, deepest, placed);
  placed[sorted[mid]].left = left;
  placed[sorted[mid]].right = right;
  return sorted[mid];
}

// Sector numbers count from just after the 512-byte header, so sector 0 starts at byte 512 and
// sector 3 at byte 2048.
size_t SectorAt(uint32_t sector) { return (static_cast<size_t>(sector) + 1) * kSector; }

// FloorLog2(1) = 0, FloorLog2(4) = 2, FloorLog2(7) = 2, FloorLog2(8) = 3. Because the left half
// gets floor(n / 2) nodes, this is the depth of the deepest node in PlaceSiblings' tree over n
// siblings.
unsigned FloorLog2(size_t n) {
  unsigned d = 0;
  while (n >>= 1) ++d;
  return d;
}

}  // namespace

// The root entry is node 0 (kRoot). Its data stays empty because the mini stream is assembled in
// Build and recorded on the root's Placed entry.
CompoundFileWriter::CompoundFileWriter() { nodes_.push_back({cfb::EntryType::kRoot, u"Root Entry", {}, {}}); }

// Node ids are indices into nodes_, so they are dense and every parent has a smaller id than its
// children. The parent must exist and must not be a stream. A name that compares equal to a
// sibling's under cfb::CompareNames is refused. `id` is written only when the node is added.
bool CompoundFileWriter::Add(uint32_t parent, const std::string& name, cfb::EntryType type, std::string data,
                             uint32_t& id) {
  std::u16string wide = Utf8ToUtf16(name);
  if (parent >= nodes_.size() || nodes_[parent].type == cfb::EntryType::kStream || wide.empty() ||
      wide.size() > cfb::kMaxNameChars)
    return false;
  // Linear scan of the parent's existing children.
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

// AddStream has no use for the new id, so it discards it.
bool CompoundFileWriter::AddStream(uint32_t parent, const std::string& name, std::string data) {
  uint32_t id = 0;
  return Add(parent, name, cfb::EntryType::kStream, std::move(data), id);
}

// Where everything goes: per entry its tree links, colour, first sector and
// size; the mini FAT and FAT; the first sector of each region.
struct CompoundFileWriter::Layout {
  // Indexed by node id, the same way as nodes_.
  std::vector<Placed> placed;
  // One entry per mini sector, each holding the index of the next mini sector in the same stream
  // or kEndOfChain.
  std::vector<uint32_t> miniFat;
  std::vector<uint32_t> fat;
  // miniBytes is in bytes and already rounded to whole mini sectors; the other counts are in
  // 512-byte sectors.
  size_t miniBytes = 0, bigSectors = 0, miniStreamSectors = 0, miniFatSectors = 0, directorySectors = 0;
  size_t fatSectors = 0, difatSectors = 0, total = 0;
  uint32_t miniFatStart = cfb::kEndOfChain, directoryStart = 0, fatStart = 0, difatStart = 0;
};

// Records every stream's size and builds the mini FAT chains of small streams in node order. Large
// streams are only counted here, because their sector numbers depend on the mini stream's size,
// which is known only after this loop.
bool CompoundFileWriter::PlanStreams(Layout& l, std::string& problem) const {
  l.placed.assign(nodes_.size(), {});
  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.type != cfb::EntryType::kStream) continue;
    // The directory's size field holds 32 bits in version 3.
    if (n.data.size() > std::numeric_limits<uint32_t>::max()) {
      problem = "a stream is larger than a compound file of version 3 can hold";
      return false;
    }
    l.placed[i].size = n.data.size();
    // Empty streams keep start kEndOfChain and take no sector in either FAT.
    if (n.data.empty()) continue;
    if (n.data.size() < cfb::kMiniStreamCutoff) {
      size_t count = Sectors(n.data.size(), cfb::kMiniSectorSize);
      // Chains are consecutive. For example, if the mini FAT already holds 3 entries and a stream
      // needs 2 mini sectors, its start is 3 and the pushed entries are 4 and then kEndOfChain.
      l.placed[i].start = static_cast<uint32_t>(l.miniFat.size());
      for (size_t k = 0; k < count; ++k)
        l.miniFat.push_back(k + 1 < count ? static_cast<uint32_t>(l.miniFat.size() + 1) : cfb::kEndOfChain);
      // Rounding to whole mini sectors makes each small stream begin on a mini-sector boundary.
      // WriteStreams repeats this rounding in the same node order to find each stream's offset, so
      // the two loops must stay in step.
      l.miniBytes += count * cfb::kMiniSectorSize;
    } else {
      l.bigSectors += Sectors(n.data.size(), kSector);
    }
  }
  return true;
}

// Sizes the FAT and DIFAT, then numbers sectors in file order: mini stream, large streams in node
// order, mini FAT, directory, FAT, then DIFAT. Each region is one consecutive run.
bool CompoundFileWriter::PlanSectors(Layout& l, std::string& problem) const {
  l.miniStreamSectors = Sectors(l.miniBytes, kSector);
  l.miniFatSectors = Sectors(l.miniFat.size() * 4, kSector);
  l.directorySectors = Sectors(nodes_.size() * cfb::kDirectoryEntrySize, kSector);
  size_t dataSectors = l.miniStreamSectors + l.bigSectors + l.miniFatSectors + l.directorySectors;
  // The FAT describes itself and the DIFAT: grow both until they fit.
  for (;;) {
    // With dataSectors = 10, the first pass gives fat = 1 and difat = 0, and the second gives
    // Sectors(11, 128) = 1 again, so the loop stops with total 11. The counts only grow from pass
    // to pass, so the loop ends.
    size_t fat = Sectors(dataSectors + l.fatSectors + l.difatSectors, kPerFat);
    // The header's DIFAT slots cover the first kHeaderDifatCount FAT sectors, and each DIFAT
    // sector covers kPerDifat more.
    size_t difat = fat > cfb::kHeaderDifatCount ? Sectors(fat - cfb::kHeaderDifatCount, kPerDifat) : 0;
    if (fat == l.fatSectors && difat == l.difatSectors) break;
    l.fatSectors = fat;
    l.difatSectors = difat;
  }
  l.total = dataSectors + l.fatSectors + l.difatSectors;
  // Sector numbers from kMaxRegularSector upward are reserved markers, so no real sector may reach
  // them.
  if (l.total >= cfb::kMaxRegularSector) {
    problem = "the message is too large for a compound file";
    return false;
  }
  // The FAT spans every slot of its sectors; slots past `total` stay kFreeSector.
  l.fat.assign(l.fatSectors * kPerFat, cfb::kFreeSector);
  uint32_t next = 0;
  // Hands out the next `count` sectors, links each one to the next and the last to kEndOfChain,
  // and returns the first. A count of 0 returns kEndOfChain and uses no sector.
  auto chain = [&l, &next](size_t count) {
    uint32_t start = next;
    for (size_t k = 0; k < count; ++k, ++next) l.fat[next] = k + 1 < count ? next + 1 : cfb::kEndOfChain;
    return count ? start : cfb::kEndOfChain;
  };
  // The mini stream is the root entry's stream, so its chain and its padded size go on the root.
  l.placed[kRoot].start = chain(l.miniStreamSectors);
  l.placed[kRoot].size = l.miniBytes;
  // Uses the same test as PlanStreams' large branch, so the sectors handed out here add up to
  // bigSectors.
  for (uint32_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].type == cfb::EntryType::kStream && nodes_[i].data.size() >= cfb::kMiniStreamCutoff)
      l.placed[i].start = chain(Sectors(nodes_[i].data.size(), kSector));
  l.miniFatStart = chain(l.miniFatSectors);
  l.directoryStart = chain(l.directorySectors);
  // FAT and DIFAT sectors are not chained; each one is marked with kFatSector or kDifatSector in
  // the FAT.
  l.fatStart = next;
  for (size_t k = 0; k < l.fatSectors; ++k) l.fat[next++] = cfb::kFatSector;
  l.difatStart = next;
  for (size_t k = 0; k < l.difatSectors; ++k) l.fat[next++] = cfb::kDifatSector;
  return true;
}

// Gives every entry that has children a child link to the root of a red-black tree over those
// children, sorted with cfb::CompareNames.
void CompoundFileWriter::PlaceTrees(Layout& l) const {
  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    std::vector<uint32_t> sorted = nodes_[i].children;
    if (sorted.empty()) continue;
    std::sort(sorted.begin(), sorted.end(),
              [this](uint32_t a, uint32_t b) { return cfb::CompareNames(nodes_[a].name, nodes_[b].name) < 0; });
    l.placed[i].child = PlaceSiblings(sorted, 0, sorted.size(), 0, FloorLog2(sorted.size()), l.placed);
  }
}

// Writes only the nonzero header fields and relies on `out` being zero-filled for the rest.
void CompoundFileWriter::WriteHeader(const Layout& l, std::string& out) const {
  std::memcpy(out.data(), cfb::kSignature, 8);
  // Minor and major version (3), byte-order mark, sector shift (9) and mini sector shift (2^6 =
  // 64).
  Put16(out, 24, 0x003E);
  Put16(out, 26, 3);
  Put16(out, 28, 0xFFFE);
  Put16(out, 30, 9);
  Put16(out, 32, 6);
  Put32(out, 44, static_cast<uint32_t>(l.fatSectors));
  Put32(out, 48, l.directoryStart);
  Put32(out, 56, cfb::kMiniStreamCutoff);
  Put32(out, 60, l.miniFatSectors ? l.miniFatStart : cfb::kEndOfChain);
  Put32(out, 64, static_cast<uint32_t>(l.miniFatSectors));
  Put32(out, 68, l.difatSectors ? l.difatStart : cfb::kEndOfChain);
  Put32(out, 72, static_cast<uint32_t>(l.difatSectors));
  // The header lists the first kHeaderDifatCount FAT sectors; slots beyond fatSectors are marked
  // free.
  for (size_t k = 0; k < cfb::kHeaderDifatCount; ++k)
    Put32(out, 76 + 4 * k, k < l.fatSectors ? static_cast<uint32_t>(l.fatStart + k) : cfb::kFreeSector);
}

// Copies stream bytes into place: small streams into the root's mini stream at offsets that grow
// in node order, large streams at their own first sector.
void CompoundFileWriter::WriteStreams(const Layout& l, std::string& out) const {
  size_t miniAt = 0;
  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    if (n.type != cfb::EntryType::kStream || n.data.empty()) continue;
    if (n.data.size() < cfb::kMiniStreamCutoff) {
      // The mini stream's sectors are consecutive, so its bytes are too.
      std::memcpy(out.data() + SectorAt(l.placed[kRoot].start) + miniAt, n.data.data(), n.data.size());
      miniAt += Sectors(n.data.size(), cfb::kMiniSectorSize) * cfb::kMiniSectorSize;
    } else {
      // A large stream's sectors are consecutive, so one copy fills them; the unused tail of its
      // last sector stays zero.
      std::memcpy(out.data() + SectorAt(l.placed[i].start), n.data.data(), n.data.size());
    }
  }
}

// Fills every entry slot of the directory sectors, including unused slots after the last node.
void CompoundFileWriter::WriteDirectory(const Layout& l, std::string& out) const {
  size_t directoryAt = SectorAt(l.directoryStart);
  for (size_t i = 0; i < l.directorySectors * kSector / cfb::kDirectoryEntrySize; ++i) {
    size_t at = directoryAt + i * cfb::kDirectoryEntrySize;
    if (i >= nodes_.size()) {  // unused entries: zeros with no links
      Put32(out, at + 68, cfb::kNoStream);
      Put32(out, at + 72, cfb::kNoStream);
      Put32(out, at + 76, cfb::kNoStream);
      continue;
    }
    const Node& n = nodes_[i];
    const Placed& p = l.placed[i];
    // Writes the name as UTF-16LE. The terminator and the rest of the name field stay zero from
    // out.assign.
    for (size_t c = 0; c < n.name.size(); ++c) Put16(out, at + 2 * c, static_cast<uint16_t>(n.name[c]));
    // Name length in bytes, including the terminator: "Root Entry" has 10 characters, so it gives
    // 22.
    Put16(out, at + 64, static_cast<uint16_t>((n.name.size() + 1) * 2));
    out[at + 66] = static_cast<char>(n.type);
    // 1 marks black and 0 marks red.
    out[at + 67] = p.black ? 1 : 0;
    Put32(out, at + 68, p.left);
    Put32(out, at + 72, p.right);
    Put32(out, at + 76, p.child);
    // The root gets the mini stream's first sector, streams get their own, and storages get 0.
    Put32(out, at + 116, n.type == cfb::EntryType::kStorage ? 0 : p.start);
    // Writes only the low 32 bits, which PlanStreams has checked are enough for every stream.
    Put32(out, at + 120, static_cast<uint32_t>(p.size));
  }
}

void CompoundFileWriter::WriteTables(const Layout& l, std::string& out) const {
  // Mini FAT and FAT sectors are consecutive, so each table is one run.
  for (size_t k = 0; k < l.miniFatSectors * kPerFat; ++k)
    Put32(out, SectorAt(l.miniFatStart) + 4 * k, k < l.miniFat.size() ? l.miniFat[k] : cfb::kFreeSector);
  for (size_t k = 0; k < l.fat.size(); ++k) Put32(out, SectorAt(l.fatStart) + 4 * k, l.fat[k]);
  for (size_t d = 0; d < l.difatSectors; ++d) {
    size_t at = SectorAt(static_cast<uint32_t>(l.difatStart + d));
    for (size_t k = 0; k < kPerDifat; ++k) {
      // FAT sector numbers continue after those in the header: entry k of DIFAT sector d is FAT
      // sector kHeaderDifatCount + d × 127 + k.
      size_t index = cfb::kHeaderDifatCount + d * kPerDifat + k;
      Put32(out, at + 4 * k, index < l.fatSectors ? static_cast<uint32_t>(l.fatStart + index) : cfb::kFreeSector);
    }
    // The last slot links to the next DIFAT sector, or ends the chain in the last one.
    Put32(out, at + 4 * kPerDifat,
          d + 1 < l.difatSectors ? static_cast<uint32_t>(l.difatStart + d + 1) : cfb::kEndOfChain);
  }
}

// PlanStreams must run before PlanSectors, which needs miniBytes, miniFat and bigSectors.
// PlaceTrees must run after PlanStreams, because placed.assign there would erase the links. The
// writers run last, on a zero-filled buffer.
bool CompoundFileWriter::Build(std::string& out, std::string& problem) const {
  Layout layout;
  if (!PlanStreams(layout, problem) || !PlanSectors(layout, problem)) return false;
  PlaceTrees(layout);
  // One more sector than `total` to hold the 512-byte header.
  out.assign(kSector * (1 + layout.total), '\0');
  WriteHeader(layout, out);
  WriteStreams(layout, out);
  WriteDirectory(layout, out);
  WriteTables(layout, out);
  return true;
}

}  // namespace mapi
