// Line ends and dot-stuffing of the DATA section.
#include <gtest/gtest.h>

#include <string>

#include "mail/SmtpDataEncoder.h"

namespace {

// Each case runs one input through EncodeSmtpData and compares the whole output, so line-end
// normalisation and dot-stuffing are checked together.
TEST(SmtpDataEncoderTest, NormalisesLineEndsAndStuffsDots) {
  // Inputs are std::string so that the NUL case keeps its embedded byte through the explicit
  // lengths 3 and 5. A plain literal would stop at the NUL.
  struct Case { const char* name; std::string in; std::string out; } cases[] = {
      {"empty", "", ""},
      {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"LF only", "a\nb\n", "a\r\nb\r\n"},
      {"last line without end", "a\nb", "a\r\nb\r\n"},
      {"bare CR", "a\rb", "a\r\nb\r\n"},
      {"run of CRs then LF is one end", "a\r\r\nb", "a\r\nb\r\n"},
      {"empty lines kept", "a\n\nb", "a\r\n\r\nb\r\n"},
      {"leading dot doubled", ".foo\n", "..foo\r\n"},
      {"lone dot cannot end the data", "a\n.\nb", "a\r\n..\r\nb\r\n"},
      {"smuggled end with bare LF", "a\n.\r\nMAIL FROM:<x>", "a\r\n..\r\nMAIL FROM:<x>\r\n"},
      {"dot inside a line untouched", "a.b\n", "a.b\r\n"},
      {"first line dot", ".", "..\r\n"},
      {"NUL bytes pass", std::string("a\0b", 3), std::string("a\0b\r\n", 5)},
  };
  for (const auto& c : cases) {
    // All cases share one EXPECT, so the trace labels any failure with the case name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.out, EncodeSmtpData(c.in));
  }
}

}  // namespace
