// MD5 and HMAC-MD5 against the published test vectors.
#include "mail/Md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input string and its expected digest as 32 lower-case hex characters.
struct DigestCase {
  std::string input;
  std::string hex;
};

TEST(Md5Test, Rfc1321Suite) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // HexLower turns the 16-byte digest into 32 lower-case hex characters, so the check is a plain
    // string comparison.
    EXPECT_EQ(HexLower(Md5(c.input)), c.hex);
  }
}

// Lengths around the 55/56/64-byte padding boundaries, checked against
// digests computed with coreutils md5sum.
TEST(Md5Test, PaddingBoundaries) {
  // The padding byte plus the 8-byte length need 9 bytes: 55 + 9 = 64 fits one block, 56 + 9 = 65
  // forces a second block, and 64 bytes fill a block so all the padding goes into the next one.
  const struct {
    std::size_t length;
    std::string hex;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(HexLower(Md5(std::string(c.length, 'a'))), c.hex);
  }
}

// The two 80-byte keys are longer than the 64-byte block, so HMAC hashes the key first; the
// truncation case is compared here at full digest length.
TEST(HmacMd5Test, Rfc2202Suite) {
  const struct {
    std::string key;
    std::string data;
    std::string hex;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
                   "\x14\x15\x16\x17\x18\x19"),
       std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // HmacMd5 takes the data first and the key second, which is the reverse of the table's field
    // order.
    EXPECT_EQ(HexLower(HmacMd5(c.data, c.key)), c.hex);
  }
}

// A byte below 0x10 keeps its leading zero (0x0f gives "0f"), and a zero length gives an empty
// string.
TEST(HexLowerTest, TwoLowerCaseDigitsPerByte) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(HexLower(bytes, 4), "000fa0ff");
  EXPECT_EQ(HexLower(bytes, 0), "");
}

}  // namespace
