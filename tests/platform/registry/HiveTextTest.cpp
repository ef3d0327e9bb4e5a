// The hive file syntax: what hand-written files mean, which ones are refused
// with their line, and that any stored bytes come back unchanged.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/registry/HiveText.h"

namespace {

using reg::Value;

// A parse failure is reported as a nonfatal expectation carrying the error's line and message, and
// the hive is still returned so the caller's own checks run.
reg::HiveData ParseOk(const std::string& text) {
  reg::HiveData hive;
  reg::ParseError error;
  EXPECT_TRUE(reg::ParseHiveText(text, hive, error)) << "line " << error.line << ": " << error.message;
  return hive;
}

TEST(HiveText, HandWrittenValuesMeanWhatTheySay) {
  struct Case {
    const char* name;
    const char* text;
    Value expected;
  } cases[] = {
      {"string", "[K]\n\"a\"=\"x y\"\n", {"a", reg::kRegSz, std::string("x y\0", 4)}},
      {"default value", "[K]\n@=\"d\"\n", {"", reg::kRegSz, std::string("d\0", 2)}},
      {"escapes", "[K]\n\"a\"=\"\\\\\\\"\\n\\r\\t\\0\\xfC\"\n", {"a", reg::kRegSz, std::string("\\\"\n\r\t\0\xfc\0", 8)}},
      {"raw high bytes kept", "[K]\n\"a\"=\"M\xfcller\"\n", {"a", reg::kRegSz, std::string("M\xfcller\0", 7)}},
      {"dword", "[K]\n\"a\"=dword:0000001e\n", {"a", reg::kRegDword, std::string("\x1e\0\0\0", 4)}},
      {"short dword", "[K]\n\"a\"=DWORD:ff\n", {"a", reg::kRegDword, std::string("\xff\0\0\0", 4)}},
      {"binary", "[K]\n\"a\"=hex:00,ff, 7f\n", {"a", reg::kRegBinary, std::string("\0\xff\x7f", 3)}},
      {"empty binary", "[K]\n\"a\"=hex:\n", {"a", reg::kRegBinary, ""}},
      {"continued hex", "[K]\n\"a\"=hex:01,02,\\\n  03,04\n", {"a", reg::kRegBinary, "\x01\x02\x03\x04"}},
      {"multi string", "[K]\n\"a\"=str(7):\"x\\0y\\0\"\n", {"a", reg::kRegMultiSz, std::string("x\0y\0\0", 5)}},
      {"other type as hex", "[K]\n\"a\"=hex(b):01,00,00,00,00,00,00,00\n", {"a", 11, std::string("\x01\0\0\0\0\0\0\0", 8)}},
      {"crlf lines, comments, wine time", "; c\r\n# c\r\n[K] 1700000000\r\n\"a\"=\"v\"\r\n", {"a", reg::kRegSz, std::string("v\0", 2)}},
      {"later line replaces, name case kept", "[K]\n\"Name\"=\"1\"\n\"NAME\"=\"2\"\n", {"Name", reg::kRegSz, std::string("2\0", 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reg::HiveData hive = ParseOk(c.text);
    // The text names the key [K] while the lookup uses "k", so key lookup ignores case.
    const reg::KeyData* key = hive.Find("k");
    ASSERT_NE(nullptr, key);
    // Each text yields exactly one value; in the duplicate-name case the second line replaces the
    // first and the stored name keeps the first spelling, "Name".
    ASSERT_EQ(1u, key->values.size());
    // String data carries its terminating NUL, so "x y" becomes the four bytes x, y, space and
    // NUL; dword digits are hex stored little-endian, so 0000001e becomes 1e 00 00 00 and "ff"
    // pads to ff 00 00 00; str(7) gives kRegMultiSz and hex(b) keeps type 11 with its bytes as
    // written.
    EXPECT_EQ(c.expected, key->values[0]);
  }
}

TEST(HiveText, RefusesMalformedLinesNamingTheLine) {
  struct Case {
    const char* name;
    const char* text;
    int line;
  } cases[] = {
      {"value before any key", "\"a\"=\"x\"\n", 1},
      {"unterminated string", "[K]\n\"a\"=\"x\n", 2},
      {"unknown escape", "[K]\n\"a\"=\"\\q\"\n", 2},
      {"short \\x", "[K]\n\n\"a\"=\"\\x4\"\n", 3},
      {"unknown type", "[K]\n\"a\"=qword:1\n", 2},
      {"dword too long", "[K]\n\"a\"=dword:123456789\n", 2},
      {"bad hex byte", "[K]\n\"a\"=hex:0g\n", 2},
      {"hex continues past end", "[K]\n\"a\"=hex:01,\\\n", 2},
      {"text after value", "[K]\n\"a\"=\"x\" junk\n", 2},
      {"missing =", "[K]\n\"a\" \"x\"\n", 2},
      {"leading backslash key", "[\\\\K]\n", 1},
      {"empty key component", "[A\\\\\\\\B]\n", 1},
      // Would read back as "[a]" once saved and shadow that key's values.
      {"empty component before trailing backslash", "[a]\n\"v\"=\"2\"\n[a\\\\\\\\]\n", 3},
      {"unterminated key", "[K\n", 1},
      {"text after key", "[K] x\n", 1},
      {"stray line", "[K]\nhello\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reg::HiveData hive;
    // A key added before parsing must still be there after a refused parse.
    hive.Ensure("untouched");
    reg::ParseError error;
    EXPECT_FALSE(reg::ParseHiveText(c.text, hive, error));
    EXPECT_EQ(c.line, error.line) << error.message;
    EXPECT_FALSE(error.message.empty());
    EXPECT_TRUE(hive.Exists("untouched"));
  }
}

TEST(HiveText, AnyBytesSurviveFormatAndParse) {
  std::string everyByte;
  // everyByte holds the bytes 0 through 255 in order.
  for (int i = 0; i < 256; ++i) everyByte += static_cast<char>(i);
  reg::HiveData hive;
  // The key name mixes a high byte, quotes and brackets, with one backslash splitting it into two
  // components.
  reg::KeyData& key = hive.Ensure("Software\\M\xfcller \"q\" [x]\\Sub");
  // The value name is bytes 1 to 255, every byte but NUL, and its data ends in an extra NUL after
  // byte 255.
  reg::HiveData::SetValue(key, {everyByte.substr(1), reg::kRegSz, everyByte + '\0'});
  // These values break the usual shapes: string data without its NUL or empty, a five-byte dword,
  // and an unnamed kRegNone value.
  reg::HiveData::SetValue(key, {"sz without NUL", reg::kRegSz, "abc"});
  reg::HiveData::SetValue(key, {"empty sz data", reg::kRegSz, ""});
  reg::HiveData::SetValue(key, {"binary", reg::kRegBinary, everyByte + everyByte});
  reg::HiveData::SetValue(key, {"multi", reg::kRegMultiSz, std::string("a\n\0\xff\"\0\0", 7)});
  reg::HiveData::SetValue(key, {"odd dword", reg::kRegDword, "12345"});
  reg::HiveData::SetValue(key, {"expand", reg::kRegExpandSz, std::string("%HOME%\0", 7)});
  reg::HiveData::SetValue(key, {"", reg::kRegNone, ""});
  // The root key, with the empty path, can hold values too.
  reg::HiveData::SetValue(hive.Ensure(""), {"at root", reg::kRegDword, reg::EncodeDword(0xffffffff)});

  std::string text = reg::FormatHiveText(hive);
  reg::HiveData back = ParseOk(text);
  // Parsing the formatted text gives an equal hive, and formatting that hive again gives identical
  // text.
  EXPECT_EQ(hive, back);
  EXPECT_EQ(text, reg::FormatHiveText(back));
  // Bytes 0x00 to 0x1f and 0x7f to 0xff, newline excepted, must all have been escaped by
  // FormatHiveText; with a signed char the high bytes are negative and are caught by the first
  // test.
  auto notPlainAscii = [](char c) { return c != '\n' && (c < 0x20 || c >= 0x7f); };
  EXPECT_EQ(text.end(), std::find_if(text.begin(), text.end(), notPlainAscii)) << text;
}

}  // namespace
