// XTEA against published test vectors, and the enciphered list layout.
#include <gtest/gtest.h>

#include "gateway/shell/Xtea.h"

namespace {

// Each vector is enciphered and then deciphered in place on the same two-word block, so one case
// checks both the cipher words and that DecipherBlock undoes EncipherBlock with that key.
TEST(Xtea, MatchesPublishedVectors) {
  struct Case {
    const char* name;
    xtea::Key key;
    uint32_t plain[2];
    uint32_t cipher[2];
  } cases[] = {
      {"counting key", {0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f}, {0x41424344, 0x45464748}, {0x497df3d0, 0x72612cb5}},
      {"zero key", {0, 0, 0, 0}, {0, 0}, {0xdee9d4d8, 0xf7131ed9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t block[2] = {c.plain[0], c.plain[1]};
    xtea::EncipherBlock(block, c.key);
    EXPECT_EQ(c.cipher[0], block[0]);
    EXPECT_EQ(c.cipher[1], block[1]);
    xtea::DecipherBlock(block, c.key);
    EXPECT_EQ(c.plain[0], block[0]);
    EXPECT_EQ(c.plain[1], block[1]);
  }
}

// As the case comments show, the serialized size n becomes n rounded down to a multiple of 8, plus
// 16: 9 bytes gives 8 + 16 = 24, while 16 bytes gives 16 + 16 = 32. Each case also checks that
// DecipherList returns the same entries.
TEST(Xtea, ListIsPaddedToWholeBlocksPlusSixteenBytes) {
  const xtea::Key key = {1, 2, 3, 4};
  struct Case {
    std::vector<std::string> entries;
    std::size_t length;
  } cases[] = {
      {{}, 16},                      // "\0": 1 byte -> 0 + 16
      {{"abcdef"}, 24},              // 8 bytes -> 8 + 16
      {{"abcdefg"}, 24},             // 9 bytes -> 8 + 16
      {{"a:b:c:d:e:0", "x"}, 24},    // 12 + 2 + 1 = 15 bytes -> 8 + 16
      {{"abcdefghijklmn"}, 32},      // 16 bytes -> 16 + 16
  };
  for (const auto& c : cases) {
    std::string data = xtea::EncipherList(c.entries, key);
    EXPECT_EQ(c.length, data.size());
    EXPECT_EQ(c.entries, xtea::DecipherList(data, key));
  }
  // Blocks are enciphered with the halves read little-endian.
  std::string data = xtea::EncipherList({"abcdef"}, key);
  // These are the first eight serialized bytes of {"abcdef"} read as two little-endian words, with
  // zeros after 'f'. The low byte of word 0 must be output byte 0, and the high byte of word 1
  // must be output byte 7.
  uint32_t block[2] = {0x64636261, 0x00006665};
  xtea::EncipherBlock(block, key);
  EXPECT_EQ(static_cast<char>(block[0] & 0xff), data[0]);
  EXPECT_EQ(static_cast<char>(block[1] >> 24), data[7]);
}

}  // namespace
