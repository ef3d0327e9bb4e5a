// Compound files: what the writer makes the reader gives back (streams on
// both sides of the mini stream cutoff, a FAT large enough to need DIFAT
// sectors, many siblings), the sibling trees are valid red-black trees, and
// damaged files are refused with a reason instead of being read wrongly.
#include <gtest/gtest.h>

#include <functional>

#include "platform/mapi/CompoundFileReader.h"
#include "platform/mapi/CompoundFileWriter.h"
#include "platform/mapi/PropCodec.h"

using namespace mapi;

namespace {

// Byte i is (i*131 + seed*17 + i/251) mod 256, so for seed 1 the first bytes are 17 and 148. The
// i/251 term shifts the pattern every 251 bytes, so a sector read from the wrong place or in the
// wrong order does not match the right one.
std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
  return s;
}

// A missing name or a failed read is recorded as a test failure and gives an empty string, so the
// caller's comparison still runs.
std::string Read(const CompoundFileReader& file, uint32_t storage, const std::string& name) {
  uint32_t id = file.Find(storage, name);
  EXPECT_NE(cfb::kNoStream, id) << name;
  if (id == cfb::kNoStream) return {};
  std::string out, problem;
  EXPECT_TRUE(file.ReadStream(id, out, problem)) << name << ": " << problem;
  return out;
}

// Little-endian: the bytes 01 02 00 00 give 0x201, which is 513.
uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

// Writes v little-endian over four existing bytes; the string must already be long enough.
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Offset of directory entry `i` in a file our writer made (its directory
// sectors are consecutive).
size_t EntryOffset(const std::string& file, uint32_t i) { return (U32(file, 48) + 1) * 512 + i * 128; }

// A refusal is recorded as a failure together with the writer's reason.
std::string Built(const CompoundFileWriter& writer) {
  std::string out, problem;
  EXPECT_TRUE(writer.Build(out, problem)) << problem;
  return out;
}

}  // namespace

TEST(CompoundFile, StreamsOfEverySizeClassComeBackWhole) {
  // Sizes around the 64-byte mini sector, the 4096-byte cutoff and the
  // 512-byte sector; the 8 MB stream needs more FAT sectors than the header
  // can name, so the DIFAT chain is used.
  const size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 100000, 8 * 1024 * 1024};
  CompoundFileWriter writer;
  uint32_t storage = 0, nested = 0;
  // Two nested storages, so lookups are checked below the root as well as in it.
  ASSERT_TRUE(writer.AddStorage(CompoundFileWriter::kRoot, "sub", storage));
  ASSERT_TRUE(writer.AddStorage(storage, "deeper", nested));
  int seed = 0;
  for (size_t size : sizes) {
    ++seed;
    // Each size gets its own seed, and the nested copies use seed + 100, so a nonempty stream read
    // under the wrong entry fails the comparison.
    ASSERT_TRUE(writer.AddStream(CompoundFileWriter::kRoot, "s" + std::to_string(size), Pattern(size, seed)));
    ASSERT_TRUE(writer.AddStream(nested, "n" + std::to_string(size), Pattern(size, seed + 100)));
  }
  std::string bytes = Built(writer);
  std::string problem;
  auto file = CompoundFileReader::Open(bytes, problem);
  ASSERT_TRUE(file) << problem;
  uint32_t sub = file->Find(CompoundFileReader::kRoot, "SUB");  // names compare without case
  ASSERT_NE(cfb::kNoStream, sub);
  uint32_t deeper = file->Find(sub, "deeper");
  ASSERT_NE(cfb::kNoStream, deeper);
  seed = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    ++seed;
    EXPECT_EQ(Pattern(size, seed), Read(*file, CompoundFileReader::kRoot, "s" + std::to_string(size)));
    EXPECT_EQ(Pattern(size, seed + 100), Read(*file, deeper, "n" + std::to_string(size)));
  }
  // A name that was never added gives kNoStream.
  EXPECT_EQ(cfb::kNoStream, file->Find(CompoundFileReader::kRoot, "missing"));
}

TEST(CompoundFile, SiblingTreesAreOrderedRedBlackTrees) {
  // Counts around powers of two and up to 100 make the writer build trees of several shapes and
  // depths.
  for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 31, 100}) {
    SCOPED_TRACE(count);
    CompoundFileWriter writer;
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(writer.AddStream(CompoundFileWriter::kRoot, "stream" + std::string(i % 7, 'x') + std::to_string(i), "v"));
    std::string bytes = Built(writer);
    std::string problem;
    auto file = CompoundFileReader::Open(bytes, problem);
    ASSERT_TRUE(file) << problem;
    ASSERT_EQ(static_cast<size_t>(count), file->Children(CompoundFileReader::kRoot).size());
    // Colours straight from the file: 0 red, 1 black.
    auto colour = [&bytes](uint32_t id) { return bytes[EntryOffset(bytes, id) + 67]; };
    // Returns the black height of the subtree, counting a nil leaf as 1, so a black node with two
    // empty children gives 1 + 1 = 2. On the way down it checks that no red node has a red parent
    // and that both sides of every node have the same black height.
    std::function<int(uint32_t, bool)> blackHeight = [&](uint32_t id, bool parentRed) -> int {
      if (id == cfb::kNoStream) return 1;
      bool red = colour(id) == 0;
      EXPECT_FALSE(red && parentRed) << "red node " << id << " under a red parent";
      int left = blackHeight(file->Entry(id).left, red);
      int right = blackHeight(file->Entry(id).right, red);
      EXPECT_EQ(left, right) << "black heights differ below " << id;
      return left + (red ? 0 : 1);
    };
    // The root entry's child field names the top of the tree of its children.
    uint32_t top = file->Entry(CompoundFileReader::kRoot).child;
    EXPECT_EQ(1, colour(top)) << "the tree's root is black";
    // The top is passed as having no red parent.
    blackHeight(top, false);
    const auto& children = file->Children(CompoundFileReader::kRoot);
    // The test requires Children to come in name order, so each neighbouring pair must compare
    // strictly less, which also rules out duplicates.
    for (size_t i = 1; i < children.size(); ++i)
      EXPECT_LT(cfb::CompareNames(Utf8ToUtf16(file->Entry(children[i - 1]).name),
                                  Utf8ToUtf16(file->Entry(children[i]).name)), 0);
  }
}

TEST(CompoundFile, WriterRefusesNamesTheFormatCannotHold) {
  CompoundFileWriter writer;
  // 31 characters are accepted and 32 are refused.
  EXPECT_TRUE(writer.AddStream(CompoundFileWriter::kRoot, std::string(31, 'a'), "x"));
  EXPECT_FALSE(writer.AddStream(CompoundFileWriter::kRoot, std::string(32, 'b'), "x"));
  EXPECT_FALSE(writer.AddStream(CompoundFileWriter::kRoot, "", "x"));
  // A name that matches an existing one except for case counts as a duplicate.
  EXPECT_FALSE(writer.AddStream(CompoundFileWriter::kRoot, std::string(31, 'A'), "duplicate without case"));
  uint32_t id = 0;
  // No storage has been added to this writer, so 99 names none.
  EXPECT_FALSE(writer.AddStorage(99, "no such parent", id));
}

TEST(CompoundFile, DamagedFilesAreRefusedWithAReason) {
  // A small file: root with "small" (mini stream) and "large" (sectors).
  CompoundFileWriter writer;
  ASSERT_TRUE(writer.AddStream(CompoundFileWriter::kRoot, "small", Pattern(100, 1)));
  ASSERT_TRUE(writer.AddStream(CompoundFileWriter::kRoot, "large", Pattern(5000, 2)));
  const std::string good = Built(writer);
  std::string problem;
  auto probe = CompoundFileReader::Open(good, problem);
  ASSERT_TRUE(probe) << problem;
  const uint32_t small = probe->Find(CompoundFileReader::kRoot, "small");
  const uint32_t large = probe->Find(CompoundFileReader::kRoot, "large");
  // Header offset 76 holds the first FAT sector; sector n starts (n + 1) * 512 bytes in, after the
  // 512-byte header.
  const size_t fat = (U32(good, 76) + 1) * 512;
  // The large stream's first sector, whose FAT entry the looping case rewrites.
  const uint32_t largeStart = probe->Entry(large).start;

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    bool opens;          // the damage shows only when the stream is read
    const char* stream;  // read when the file opens
  };
  // Each case damages one field of a copy of the good file. The header offsets used are 30 for
  // sector size, 44 for the FAT count and 48 for the first directory sector. Within a directory
  // entry they are 64 for name length, 66 for type, 68 and 72 for siblings, 76 for child, 116 for
  // start sector and 120 for size.
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, false, nullptr},
      {"cut inside the header", [](std::string& b) { b.resize(300); }, false, nullptr},
      {"wrong signature", [](std::string& b) { b[0] = 'X'; }, false, nullptr},
      {"unknown sector size", [](std::string& b) { b[30] = 10; }, false, nullptr},
      {"more FAT sectors than the file has", [](std::string& b) { Put32(b, 44, 100000); }, false, nullptr},
      {"FAT sector outside the file", [](std::string& b) { Put32(b, 76, 5000); }, false, nullptr},
      {"DIFAT promised but absent", [](std::string& b) { Put32(b, 44, 2); Put32(b, 80, 0xFFFFFFFF); Put32(b, 76 + 4 * 108, 0); },
       false, nullptr},
      {"directory chain loops", [&](std::string& b) { Put32(b, fat + 4 * U32(b, 48), U32(b, 48)); }, false, nullptr},
      {"root entry is not a root", [&](std::string& b) { b[EntryOffset(b, 0) + 66] = 1; }, false, nullptr},
      {"sibling points back at itself",
       [&](std::string& b) { Put32(b, EntryOffset(b, large) + 68, large); Put32(b, EntryOffset(b, large) + 72, large); },
       false, nullptr},
      {"storage is its own child", [&](std::string& b) { Put32(b, EntryOffset(b, 0) + 76, 0); }, false, nullptr},
      {"child names an unused entry", [&](std::string& b) { Put32(b, EntryOffset(b, 0) + 76, 3); }, false, nullptr},
      {"name length odd", [&](std::string& b) { b[EntryOffset(b, small) + 64] = 7; }, false, nullptr},
      {"large stream's chain loops", [&](std::string& b) { Put32(b, fat + 4 * largeStart, largeStart); }, true, "large"},
      {"large stream longer than its chain", [&](std::string& b) { Put32(b, EntryOffset(b, large) + 120, 50000); }, true,
       "large"},
      {"large stream claims more than the file", [&](std::string& b) { Put32(b, EntryOffset(b, large) + 120, 0x7FFFFFFF); },
       true, "large"},
      {"file cut inside the large stream", [&](std::string& b) { b.resize((largeStart + 1) * 512 + 1000); }, false,
       nullptr},
      {"small stream longer than its mini chain", [&](std::string& b) { Put32(b, EntryOffset(b, small) + 120, 4000); },
       true, "small"},
      {"small stream starts outside the mini FAT", [&](std::string& b) { Put32(b, EntryOffset(b, small) + 116, 9999); },
       true, "small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an undamaged copy, and problem is cleared so that a reason left by an
    // earlier case cannot satisfy the check.
    std::string bytes = good;
    c.damage(bytes);
    problem.clear();
    auto file = CompoundFileReader::Open(bytes, problem);
    // A case marked as not opening must leave a reason, whether Open refuses the file or the later
    // read of "large" does.
    if (!c.opens) {
      // Some cuts still leave an openable file; then the stream read fails.
      if (file) {
        std::string out;
        EXPECT_FALSE(file->ReadStream(file->Find(CompoundFileReader::kRoot, "large"), out, problem));
      }
      EXPECT_FALSE(problem.empty());
      continue;
    }
    // The remaining cases damage only stream data or sizes, so the file must open, and then
    // reading the named stream must fail with a reason.
    ASSERT_TRUE(file) << problem;
    std::string out;
    EXPECT_FALSE(file->ReadStream(file->Find(CompoundFileReader::kRoot, c.stream), out, problem));
    EXPECT_FALSE(problem.empty());
  }
}
