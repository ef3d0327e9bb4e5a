// Visible text of an HTML body, and safe file names from mail content.
#include <gtest/gtest.h>

#include "gateway/dispatch/HtmlToText.h"
#include "gateway/dispatch/SafeFileName.h"

namespace {

// Each row pairs an HTML body with its exact expected text; "<BODY>" counts as the body tag, but a
// body tag carrying attributes yields empty text.
TEST(HtmlToTextTest, Cases) {
  struct Case { const char* name; std::string html; std::string text; } cases[] = {
      {"no literal body tag", "<html><body class=x>Hello</body></html>", ""},
      {"upper-case body tag", "<BODY>Hi</BODY>", "Hi"},
      {"white space collapses", "<body>a \r\n  b</body>", "a b"},
      {"tab copied", "<body>a\tb</body>", "a\tb"},
      {"nbsp then blank", "<body>a&nbsp; b</body>", "a b"},
      {"numeric entity", "<body>&#65;&#66;</body>", "AB"},
      {"unknown entity", "<body>x&amp;y</body>", "xy"},
      {"br and p", "<body>one<br>two</p>three<P>four</body>", "one\r\ntwo\r\nthreefour"},
      {"ignored tag keeps blank run", "<body>a <b> c</b></body>", "a c"},
      {"text ends inside tag", "<body>abc<span", "abc"},
      {"text ends inside entity", "<body>abc&nbs", "abc"},
      {"only tags", "<body><div></div></body>", ""},
  };
  for (const auto& c : cases) {
    // The case name goes into any failure message, which is the only way to tell the rows of the
    // loop apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, HtmlToText(c.html));
  }
}

// Besides matching the expected piece, every result is checked for the absence of '/', whatever
// the input held.
TEST(SafeFileNameTest, NeverLeavesTheDirectory) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"pdf", "pdf"},
      {"../../x", "_.._x"},
      {"a.b/../../x", "a.b_.._.._x"},
      {"..", "_"},
      {".hidden", "hidden"},
      {"img\x01\n.png", "img__.png"},
      {"", "_"},
      {"name...", "name"},
      {"C:\\evil", "C__evil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string safe = SafeFileNamePiece(c.in);
    EXPECT_EQ(c.out, safe);
    EXPECT_EQ(std::string::npos, safe.find('/'));
  }
  // A 500-character input shows the length cap: the piece comes back exactly 80 characters long.
  EXPECT_EQ(80u, SafeFileNamePiece(std::string(500, 'a')).size());
}

}  // namespace
