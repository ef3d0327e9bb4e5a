// Base64 both ways, including the lenient decoding peers depend on.
#include <gtest/gtest.h>

#include "mail/Base64.h"

namespace {

// RFC 4648 vectors, checked in both directions, including the empty string.
TEST(Base64Test, EncodesRfc4648Vectors) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, Base64Encode(c.in));
    EXPECT_EQ(c.in, Base64Decode(c.out));
  }
}

// The decoder skips a leading "+ " and gives nothing after a leading CR. It drops a trailing group
// shorter than four characters and returns empty on any invalid character. It stops at padding, so
// "Zm9v" after "Zg==" is lost, and bytes such as NUL and 0xff come back intact.
TEST(Base64Test, DecodeQuirks) {
  struct Case { const char* name; std::string in; std::string out; } cases[] = {
      {"plus-space prefix skipped", "+ VXNlcm5hbWU6", "Username:"},
      {"leading CR gives nothing", "\rZm9v", ""},
      {"short tail ignored", "Zm9vYg", "foo"},
      {"invalid character fails all", "Zm9v!!!!", ""},
      {"padding in third place", "Zg==Zm9v", "f"},
      {"binary round trip", Base64Encode(std::string("\0\xff\x80", 3)), std::string("\0\xff\x80", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.out, Base64Decode(c.in));
  }
}

}  // namespace
