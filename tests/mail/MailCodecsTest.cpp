// Transfer codecs, encoded words, mail dates and generated ids.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "mail/CMimePart.h"
#include "mail/HeaderWords.h"
#include "mail/MailDate.h"
#include "mail/MailVariant.h"
#include "mail/MimeIds.h"
#include "mail/TransferCodecs.h"
#include "platform/sys/Clock.h"
#include "support/UtcFileTime.h"

namespace {

// The decoder skips bytes outside the alphabet and stops on padding. A tail of one sextet gives no
// byte: "QUJDR" has five sextets, one whole group for "ABC", and a leftover "R" that is dropped.
TEST(MimeBase64, DecodesAcrossLineEndsAndPadding) {
  struct Case {
    const char* name;
    std::string encoded;
    std::string decoded;
  } cases[] = {
      {"one byte, two pad chars", "QQ==", "A"},
      {"two bytes", "QUI=", "AB"},
      {"line ends and blanks skipped", "SGVs\r\nbG8g\r\n V29y bGQ=\r\n", "Hello World"},
      {"unpadded 3-char tail", "QUI", "AB"},
      {"single leftover char gives nothing", "QUJDR", "ABC"},
      {"garbage between groups", "QU!JD*", "ABC"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CBase64Codec::Decode(c.encoded), c.decoded);
  }
}

TEST(MimeBase64, EncodesInLinesOf76) {
  std::string out57 = CBase64Codec::Encode(std::string(57, 'x'));
  // 57 bytes fill exactly 19 groups, which is one 76-character line. That line ends in CR LF, and
  // the output closes with two more CR LF pairs.
  ASSERT_EQ(out57.size(), 76u + 2 + 4);
  EXPECT_EQ(out57.substr(76), "\r\n\r\n\r\n");
  EXPECT_EQ(out57.find_first_not_of("eHh4"), 76u);

  // A short final line also gets its CR LF plus the closing pair, and empty input gives the
  // closing pair alone.
  EXPECT_EQ(CBase64Codec::Encode("abcd"), "YWJjZA==\r\n\r\n");
  EXPECT_EQ(CBase64Codec::Encode(""), "\r\n\r\n");
}

TEST(MimeBase64, RoundTripsEveryByteValue) {
  std::string all;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // 56, 57 and 58 sit around one full 76-character line. 768 is three whole groups of 256 and 767
  // needs padding, while 0 to 3 cover every tail length.
  for (std::size_t len : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 767u, 768u}) {
    SCOPED_TRACE(len);
    std::string data = all.substr(0, len);
    EXPECT_EQ(CBase64Codec::Decode(CBase64Codec::Encode(data)), data);
  }
}

// The plain reading of the lenient rules: drop every byte outside the
// alphabet, decode whole groups, a tail of 2 or 3 characters gives 1 or 2
// bytes. The fast decoder must agree with it on any input.
std::string PlainBase64Decode(std::string_view text) {
  // The table maps each byte to its 6-bit value, with 255 marking bytes outside the alphabet,
  // which are dropped.
  const auto& table = CBase64Codec::DecodeTable();
  std::vector<uint8_t> sextets;
  for (char c : text)
    if (table[static_cast<unsigned char>(c)] != 255) sextets.push_back(table[static_cast<unsigned char>(c)]);
  std::string out;
  std::size_t i = 0;
  for (; i + 4 <= sextets.size(); i += 4) {
    uint32_t v = sextets[i] << 18 | sextets[i + 1] << 12 | sextets[i + 2] << 6 | sextets[i + 3];
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
  }
  // Two leftover sextets hold 12 bits, enough for one byte; three hold 18 bits, enough for a
  // second byte. A single leftover sextet adds nothing.
  if (sextets.size() - i >= 2) out += static_cast<char>(sextets[i] << 2 | sextets[i + 1] >> 4);
  if (sextets.size() - i == 3) out += static_cast<char>((sextets[i + 1] & 15) << 4 | sextets[i + 2] >> 2);
  return out;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

TEST(MimeBase64, FastPathAgreesWithPlainDecoding) {
  // A fixed seed makes every generated input, and so every failure, repeat on the next run.
  std::mt19937 rng(20261212);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Characters the fast path must hand to the slow one, by kind.
  const std::string oddBytes[] = {"\r\n", "\n", "\r", " ", "\t", "=", "==", "!", "-", "\x80", std::string(1, '\0'), "\r\n "};
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  struct Shape {
    const char* name;
    std::function<std::string()> make;
  } shapes[] = {
      {"composed body, damaged",
       [&] {
         std::string data(pick(400), '\0');
         for (auto& c : data) c = static_cast<char>(rng());
         std::string text = CBase64Codec::Encode(data);
         for (std::size_t k = pick(4); k > 0 && !text.empty(); --k) {
           switch (pick(4)) {
             case 0: text.erase(pick(text.size()), 1); break;                  // a lost character
             case 1: text.insert(pick(text.size() + 1), oddBytes[pick(12)]); break;  // stray bytes
             case 2: text.resize(pick(text.size() + 1)); break;                // cut short
             default: text[pick(text.size())] = '='; break;                     // padding inside
           }
         }
         return text;
       }},
      {"random mix",
       [&] {
         std::string text;
         for (std::size_t k = pick(200); k > 0; --k)
           text += pick(5) ? std::string(1, alphabet[pick(64)]) : oddBytes[pick(12)];
         return text;
       }},
      {"one byte of any value inside a long run",
       [&, value = 0]() mutable {
         std::string text;
         for (std::size_t k = 40 + pick(100); k > 0; --k) text += alphabet[pick(64)];
         text[pick(text.size())] = static_cast<char>(value++ % 256);
         return text;
       }},
      {"long lines of other widths",
       [&] {
         const std::size_t width = 1 + pick(90);
         std::string text;
         for (std::size_t k = pick(300); k > 0; --k) {
           text += alphabet[pick(64)];
           // A CR LF follows every width characters. With width 3, "abc" (size 3) gets CR LF to
           // size 5, and the next break comes at size 8, since 8 % 5 == 3.
           if (text.size() % (width + 2) == width) text += "\r\n";
         }
         return text;
       }},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 3000; ++round) {
      const std::string text = shape.make();
      // ASSERT stops the shape at the first disagreement. The escaped input shows control and high
      // bytes as \xNN so the case can be rebuilt.
      ASSERT_EQ(CBase64Codec::Decode(text), PlainBase64Decode(text)) << "input: " << Escaped(text);
    }
  }
}

TEST(MimeQuotedPrintable, Decodes) {
  struct Case {
    const char* name;
    std::string encoded;
    std::string decoded;
  } cases[] = {
      {"escape and soft break", "a=3Db=\r\nc", "a=bc"},
      {"lower-case hex", "=e4=FC", "\xE4\xFC"},
      {"soft break with bare CR", "ab=\rcd", "abcd"},
      {"soft break with bare LF", "ab=\ncd", "abcd"},
      {"stray equals becomes space", "a=zzb", "a zzb"},
      {"equals at end", "abc=", "abc "},
      {"one hex digit only", "a=4", "a 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuotedPrintableDecode(c.encoded), c.decoded);
  }
}

// Gateway writes lower-case hex and Transport upper-case. Both encode the space before the line
// end as =20 and add no soft breaks to the 200-character line.
TEST(MimeQuotedPrintable, EncodesPerProgram) {
  std::string text = "\xE4 = x \r\n" + std::string(200, 'y');
  {
    ScopedMailVariant gateway(MailVariant::Gateway);
    EXPECT_EQ(QuotedPrintableEncode(text, false), "=e4 =3d x=20\r\n" + std::string(200, 'y'));
    // The second argument set to true also encodes inner spaces.
    EXPECT_EQ(QuotedPrintableEncode("a b", true), "a=20b");
  }
  {
    ScopedMailVariant transport(MailVariant::Transport);
    EXPECT_EQ(QuotedPrintableEncode(text, false), "=E4 =3D x=20\r\n" + std::string(200, 'y'));
  }
}

// Only "quoted-printable" (in any letter case) and "base64" change the bytes. Other encodings and
// an empty one leave the body as is, and the body is marked as having a length in every case.
TEST(MimeQuotedPrintable, CodecActsOnlyOnItsEncoding) {
  struct Case {
    const char* encoding;
    std::string decoded;
  } cases[] = {{"quoted-printable", "a=b"}, {"Quoted-Printable", "a=b"}, {"base64", "kp\xDB"}, {"8bit", "a=3Db"}, {"", "a=3Db"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    CMimePart part;
    part.transferEncoding = c.encoding;
    part.body.SetBinary("a=3Db");
    part.Decode();
    EXPECT_EQ(part.body.bytes, c.decoded);
    EXPECT_TRUE(part.body.hasLength);
  }
}

TEST(MimeHeaderWords, DecodeHeaderWords) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"Q word", "=?iso-8859-1?Q?M=FCller?=", "M\xFCller"},
      {"q lower-case letter", "=?ISO-8859-1?q?a=3Db?=", "a=b"},
      {"B word", "=?utf-8?B?SGFsbG8=?=", "Hallo"},
      {"B word too short", "=?utf-8?B?SG?=x", "x"},
      {"underscore is a space", "=?iso-8859-1?Q?Gr=FC=DFe_an_alle?=", "Gr\xFC\xDF" "e an alle"},
      {"adjacent words join", "=?iso-8859-1?Q?ab?= \t =?iso-8859-1?Q?cd?=", "abcd"},
      {"space before plain text kept", "=?iso-8859-1?Q?M=FCller?= GmbH", "M\xFCller GmbH"},
      {"plain text around", "Re: =?iso-8859-1?Q?Fax?= an 0301234", "Re: Fax an 0301234"},
      {"unterminated word runs to end", "=?iso-8859-1?Q?abc", "abc"},
      {"unknown letter kept", "=?iso-8859-1?X?abc?=", "=?iso-8859-1?X?abc?="},
      {"no ? after letter kept", "=?iso-8859-1?Qabc", "=?iso-8859-1?Qabc"},
      {"? without = kept", "=?a?Q?b?c", "=?a?Q?b?c"},
      {"lone =? kept", "price =? unknown", "price =? unknown"},
      {"long plain text kept whole", std::string(20000, 'a') + "=?x?Q?b?=", std::string(20000, 'a') + "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string s = c.in;
    DecodeHeaderWords(s);
    EXPECT_EQ(s, c.out);
  }
}

// Unlike DecodeHeaderWords, this keeps underscores inside the word and drops a "=" found outside
// one.
TEST(MimeHeaderWords, DecodeLatin1Words) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"word", "=?iso-8859-1?Q?Bericht_=E4?=.pdf", "Bericht_\xE4.pdf"},
      {"marker in capitals", "=?ISO-8859-1?q?a=3Db?=", "a=b"},
      {"= without hex is a space", "=?iso-8859-1?Q?a=zb?=", "a zb"},
      {"? not followed by = copied", "=?iso-8859-1?Q?a?b?=", "a?b"},
      {"other = dropped", "a=b=?utf-8?Q?c?=", "ab?utf-8?Q?c?"},
      {"plain", "plain.txt", "plain.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string s = c.in;
    DecodeLatin1Words(s);
    EXPECT_EQ(s, c.out);
  }
}

// Plain ASCII is returned unchanged. Otherwise the whole text becomes one Q word in which, under
// Transport, spaces stay raw while "?" and "_" are hex-escaped, so decoding gives back the input.
TEST(MimeHeaderWords, EncodeHeaderText) {
  ScopedMailVariant transport(MailVariant::Transport);
  EXPECT_EQ(EncodeHeaderText("Fax an 030 1234"), "Fax an 030 1234");
  EXPECT_EQ(EncodeHeaderText("Gr\xFC\xDF" "e an Anna"), "=?iso-8859-1?Q?Gr=FC=DFe an Anna?=");
  EXPECT_EQ(EncodeHeaderText("Was?_\xE4"), "=?iso-8859-1?Q?Was=3F=5F=E4?=");
  std::string decoded = EncodeHeaderText("Gr\xFC\xDF" "e?");
  DecodeHeaderWords(decoded);
  EXPECT_EQ(decoded, "Gr\xFC\xDF" "e?");
}

TEST(MimeMailDate, Parses) {
  struct Case {
    const char* text;
    uint64_t expected;
  } cases[] = {
      {"Sun, 6 Dec 2026 23:33:17 +0100", Utc(2026, 12, 6, 22, 33, 17)},
      {"Sun, 6 Dec 2026 23:33:17 -0500", Utc(2026, 12, 7, 4, 33, 17)},
      {"6 Dec 2026 23:33:17 GMT", Utc(2026, 12, 6, 23, 33, 17)},
      {"Fri, 3 Nov 2017 12:00:00 PST", Utc(2017, 11, 3, 20, 0, 0)},
      {"  Tue,  1 jan 2013 00:00:00", Utc(2013, 1, 1, 0, 0, 0)},
      {"1 Jan 99 10:00:00 +0000", Utc(1999, 1, 1, 10, 0, 0)},
      {"1 Jan 07 10:00 +0000", Utc(2007, 1, 1, 10, 0, 0)},
      {"Tue,  1 Dec 2026  9: 5: 3 +0100", Utc(2026, 12, 1, 8, 5, 3)},
      {"Sun, 6 Dez 2026 23:33:17 +0100", 0},
      {"31 Feb 2026 10:00:00", 0},
      {"1 Jan 1500 10:00:00", 0},
      {"garbage", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseMailDate(c.text), c.expected);
  }
}

TEST(MimeMailDate, FormatsWithSpacePadding) {
  // Day, hour, minute and second are padded with spaces instead of zeros, and the parser must read
  // that form back.
  EXPECT_EQ(FormatMailDate(Utc(2026, 12, 1, 9, 5, 3)), "Tue,  1 Dec 2026  9: 5: 3 GMT");
  EXPECT_EQ(FormatMailDate(Utc(2026, 11, 29, 23, 59, 10)), "Sun, 29 Nov 2026 23:59:10 GMT");
  for (uint64_t t : {Utc(2026, 12, 6, 22, 33, 17), Utc(2026, 12, 1, 9, 5, 3), Utc(2027, 1, 1, 0, 0, 0)}) {
    SCOPED_TRACE(FormatMailDate(t));
    EXPECT_EQ(ParseMailDate(FormatMailDate(t)), t);
  }
}

TEST(MimeIds, HaveTheFixedShapes) {
  // The boundary is a fixed prefix followed by four hexadecimal fields of fixed or bounded width.
  // The unique id is eleven decimal numbers separated by spaces, possibly with leading spaces or
  // hyphens.
  std::regex boundary("----_=_NextPart_[0-9a-f]{4,8}_[0-9a-f]{4}_[0-9a-f]{8}\\.[0-9a-f]{4}");
  std::regex uniqueId("[ -]*[0-9]+( *[0-9]+){10}");
  std::string b1 = MakeBoundary();
  std::string b2 = MakeBoundary();
  EXPECT_TRUE(std::regex_match(b1, boundary)) << b1;
  EXPECT_NE(b1, b2);
  std::string id = MakeUniqueId();
  EXPECT_TRUE(std::regex_match(id, uniqueId)) << id;
  // 8 + 4 + 4 + 8 * 2 = 32 characters is the smallest length accepted for the id.
  EXPECT_GE(id.size(), 8u + 4 + 4 + 8 * 2);
  EXPECT_NE(id, MakeUniqueId());
}

}  // namespace
