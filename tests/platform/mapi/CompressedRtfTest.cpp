/*
 * Checks the compressed RTF codec in both directions. Compressing and then decompressing must give
 * back the input, and a known compressed stream must give its known text. Damaged headers must
 * give MAPI_E_CORRUPT_DATA with a reason. The stream wrapper must compress on Commit and
 * decompress on Read, and stored test vectors must decompress, with the .lzfu set also compressing
 * again to the same text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/mapi/CompressedRtf.h"
#include "platform/mapi/MemoryStream.h"

using namespace mapi;

TEST(CompressedRtf, RoundTripsTexts) {
  std::string repeated;
  // Roughly 48,000 bytes of lines that repeat every 17 lines, so matches must reach back across a
  // long stretch of output.
  for (int i = 0; i < 3000; ++i) repeated += "{\\b Fax " + std::to_string(i % 17) + "}\\par\r\n";
  std::string binary;
  // 70,000 bytes mixed from the index, which gives the compressor little to reuse.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 131) ^ (i >> 5)));
  struct Case {
    const char* label;
    std::string rtf;
  } cases[] = {{"empty", ""},
               {"prefix words", "{\\rtf1\\ansi\\deff0{\\fonttbl;}\\pard\\plain hello}"},
               {"one byte", "x"},
               {"runs longer than a reference", std::string(5000, 'a')},
               {"repeated lines past the dictionary", repeated},
               {"noise", binary}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string packed = CompressRtf(c.rtf);
    std::string back;
    std::string problem;
    ASSERT_EQ(S_OK, DecompressRtf(packed, back, &problem)) << problem;
    EXPECT_TRUE(back == c.rtf);
    // The uncompressed storage form must decode back exactly through the same decoder.
    ASSERT_EQ(S_OK, DecompressRtf(StoreRtfUncompressed(c.rtf), back));
    EXPECT_TRUE(back == c.rtf);
  }
}

// The example of [MS-OXRTFCP] section 4.1: "{\rtf1\ansi\ansicpg1252\pard hello world}\r\n".
TEST(CompressedRtf, DecompressesThePublishedExample) {
  const unsigned char stream[] = {
      0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a, 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7,
      0x03, 0x00, 0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a, 0xf3, 0x20,
      0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0};
  std::string rtf;
  std::string problem;
  ASSERT_EQ(S_OK, DecompressRtf(std::string(reinterpret_cast<const char*>(stream), sizeof stream), rtf, &problem))
      << problem;
  EXPECT_EQ("{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n", rtf);
}

TEST(CompressedRtf, DamagedStreamsAreErrorsNotCrashes) {
  // The text is long enough for the compressor to emit references, so the damaged copies hold more
  // than a header.
  std::string good = CompressRtf("{\\rtf1 some text that is long enough to hold references references}");
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {{"wrong crc", good.substr(0, 12) + "\x01\x02\x03\x04" + good.substr(16)},
               {"short header", good.substr(0, 10)},
               {"size beyond data", good.substr(0, good.size() - 3)},
               {"unknown type", good.substr(0, 8) + "ABCD" + good.substr(12)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string rtf;
    std::string problem;
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, DecompressRtf(c.bytes, rtf, &problem));
    EXPECT_FALSE(problem.empty());
  }
}

TEST(CompressedRtf, WrappedStreamWritesCompressedFormOnCommit) {
  std::string stored;
  // The commit callback keeps the bytes it is given, so the test sees what the wrapper writes.
  auto* target = new MemoryStream("", [&stored](const std::string& bytes) {
    stored = bytes;
    return S_OK;
  });
  IStream* writer = nullptr;
  // With MAPI_MODIFY the wrapper takes plain RTF writes and hands the compressed form to the
  // target on Commit.
  ASSERT_EQ(S_OK, WrapCompressedRTFStream(target, MAPI_MODIFY, &writer));
  std::string rtf = "{\\rtf1\\ansi hello hello hello}";
  ASSERT_EQ(S_OK, writer->Write(rtf.data(), static_cast<ULONG>(rtf.size()), nullptr));
  ASSERT_EQ(S_OK, writer->Commit(0));
  writer->Release();
  target->Release();
  EXPECT_EQ("LZFu", stored.substr(8, 4));
  auto* source = new MemoryStream(stored, nullptr);
  IStream* reader = nullptr;
  // With flags 0 the wrapper reads; the 30-byte text fits the 100-byte buffer, so one Read returns
  // all of it.
  ASSERT_EQ(S_OK, WrapCompressedRTFStream(source, 0, &reader));
  char buf[100] = {};
  ULONG read = 0;
  ASSERT_EQ(S_OK, reader->Read(buf, sizeof buf, &read));
  EXPECT_EQ(rtf, std::string(buf, read));
  reader->Release();
  source->Release();
}

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// PELL_SOURCE_DIR must be defined by the build.
const std::filesystem::path kRtfData = std::filesystem::path(PELL_SOURCE_DIR) / "tests/data/msg/rtf";

}  // namespace

// Streams from TNEF files whose decompressed bodies another implementation
// wrote out beside them.
TEST(CompressedRtf, RealStreamsGiveTheirPublishedBodies) {
  int checked = 0;
  // Each .rtf file is paired with the .lzfu file that has the same stem.
  for (const auto& entry : std::filesystem::directory_iterator(kRtfData)) {
    if (entry.path().extension() != ".rtf") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::filesystem::path stream = entry.path();
    stream.replace_extension(".lzfu");
    std::string rtf;
    std::string problem;
    ASSERT_EQ(S_OK, DecompressRtf(ReadFile(stream), rtf, &problem)) << problem;
    // Some published bodies lost their CRs upstream (see PROVENANCE.md).
    auto withoutCr = [](std::string text) {
      text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
      return text;
    };
    EXPECT_TRUE(withoutCr(rtf) == withoutCr(ReadFile(entry.path())));
    ++checked;
  }
  // Keeps the test from passing on an empty or misplaced data directory.
  EXPECT_NE(0, checked) << "no test vectors found in " << kRtfData;
}

// Streams from .msg files: CRC and size hold and the result is one RTF group.
TEST(CompressedRtf, RealMessageStreamsDecompressToWholeRtf) {
  // Every .lzfu file is checked, whether or not it has a matching .rtf.
  for (const auto& entry : std::filesystem::directory_iterator(kRtfData)) {
    if (entry.path().extension() != ".lzfu") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::string compressed = ReadFile(entry.path());
    std::string rtf;
    std::string problem;
    ASSERT_EQ(S_OK, DecompressRtf(compressed, rtf, &problem)) << problem;
    EXPECT_EQ(0u, rtf.rfind("{\\rtf", 0));
    int depth = 0, minimum = 1;
    for (size_t i = 0; i < rtf.size(); ++i) {
      // A backslash skips the character after it, so escaped braces do not change the depth.
      if (rtf[i] == '\\') ++i;  // escaped brace or backslash
      else if (rtf[i] == '{') ++depth;
      else if (rtf[i] == '}' && --depth == 0) minimum = 0;
    }
    EXPECT_EQ(0, depth);
    EXPECT_EQ(0, minimum);
    // Our compressor's output must decompress to the same text.
    std::string again;
    // Checks the compressor on real text as well as on the made-up cases.
    ASSERT_EQ(S_OK, DecompressRtf(CompressRtf(rtf), again));
    EXPECT_TRUE(again == rtf);
  }
}
