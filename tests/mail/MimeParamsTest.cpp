// Content-Type and Content-Disposition parameters as current mail clients
// write them (RFC 2045, 2047, 2231). Each expectation is what Python's email
// package (policy.default) gives for the same part: get_content_type() and
// get_filename(), which falls back to the Content-Type "name".
#include <gtest/gtest.h>

#include <string>

#include "mail/CMailMessage.h"
#include "mail/CMimeMessagePart.h"
#include "mail/HeaderParams.h"
#include "support/MimeParamCases.h"

namespace {

// Returns the root's last child, or a static empty part when parsing left no root or no children,
// so a failed parse shows up as failed comparisons instead of a null dereference.
const CMimePart& OnlyPart(const CMailMessage& m) {
  static const CMimePart none;
  if (!m.root || m.root->children.empty()) return none;
  return *m.root->children.back();
}

TEST(MimeParams, AgreeWithPythonEmail) {
  for (const MimeParamCase& c : MimeParamCases()) {
    SCOPED_TRACE(c.name);
    CMailMessage m;
    m.Parse(MailWithPart(c.partHeaders));
    const CMimePart& p = OnlyPart(m);
    EXPECT_EQ(p.type + "/" + p.subtype, c.type);
    // An empty filename falls back to name, so a part that carries only name= is still compared.
    EXPECT_EQ(p.filename.empty() ? p.name : p.filename, c.fileName);
    // Each case carries the same body, so any header parameter that leaks into the body or eats
    // part of it shows up here.
    EXPECT_EQ(p.body.bytes, "%PDF-1.4 test\n");
  }
}

TEST(MimeParams, CharsetOfFoldedTypeAndDefaultForUntyped) {
  struct Case {
    const char* name;
    std::string headers;
    const char* charset;
  } cases[] = {
      {"folded name does not hide the charset", "Content-Type: text/plain; name=\"x\r\n y.txt\"; charset=ISO-8859-1\r\n",
       "iso-8859-1"},
      {"no Content-Type at all", "Content-Disposition: inline\r\n", "us-ascii"},
      {"declared charset kept", "Content-Type: text/plain; charset=utf-8\r\n", "utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMailMessage m;
    m.Parse(MailWithPart(c.headers));
    EXPECT_EQ(OnlyPart(m).charset, c.charset);
  }
}

// In a digest a part without Content-Type is taken as an embedded message, so the first part
// becomes a CMimeMessagePart whose own headers are parsed; the second part's explicit text/plain
// still wins.
TEST(MimeParams, DigestPartsDefaultToEmbeddedMessages) {
  CMailMessage m;
  m.Parse("From: a@example.org\r\nContent-Type: multipart/digest; boundary=d\r\n\r\n"
          "--d\r\n\r\nFrom: x@example.org\r\nSubject: first\r\n\r\nbody one\r\n"
          "--d\r\nContent-Type: text/plain\r\n\r\nplain\r\n--d--\r\n");
  ASSERT_TRUE(m.root);
  ASSERT_EQ(m.root->children.size(), 2u);
  const auto* embedded = dynamic_cast<const CMimeMessagePart*>(m.root->children[0].get());
  ASSERT_NE(embedded, nullptr);
  ASSERT_TRUE(embedded->embedded);
  EXPECT_EQ(embedded->embedded->subject, "first");
  EXPECT_EQ(m.root->children[1]->type, "text");
}

TEST(MimeParams, PreambleIsNoBodyPart) {
  // Text before the first delimiter is not a part; it must not turn into a
  // text/plain part that would be printed.
  CMailMessage m;
  m.Parse("Content-Type: multipart/mixed; boundary=b\r\n\r\nThis is a multi-part message in MIME format.\r\n"
          "--b\r\nContent-Type: text/plain\r\n\r\none\r\n--b--\r\n");
  ASSERT_TRUE(m.root);
  // The root still holds two children, but the preamble at index 0 has an empty subtype, so it is
  // not treated as text/plain.
  ASSERT_EQ(m.root->children.size(), 2u);
  EXPECT_TRUE(m.root->children[0]->subtype.empty());
}

// Sections are ordered by number, and only section 0 loses its charset'language' prefix:
// "utf-8'de'%41" with "utf-8''%42" gives "Autf-8''B". A missing section, or no section 0, ends the
// value, and an invalid escape such as %zz stays as text.
TEST(MimeParams, CombineSections) {
  struct Case {
    const char* name;
    std::vector<HeaderParam> items;
    std::vector<std::string> used;  // "name=value" of every item not repeated
  } cases[] = {
      {"sections joined in number order", {{"filename*1", "b"}, {"filename*0", "a"}}, {"filename=ab"}},
      {"only section 0 carries the charset", {{"x*0*", "utf-8'de'%41"}, {"x*1*", "utf-8''%42"}}, {"x=Autf-8''B"}},
      {"repeated section keeps its first value", {{"f*0", "a"}, {"f*0", "z"}, {"f*1", "b"}}, {"f=ab"}},
      {"a gap ends the value", {{"f*0", "a"}, {"f*2", "c"}}, {"f=a"}},
      {"no section 0 gives nothing", {{"f*1", "b"}}, {"f="}},
      {"marks that are not sections stay names", {{"f*x", "1"}, {"f**", "2"}, {"*", "3"}}, {"f*x=1", "f**=2", "*=3"}},
      {"huge section number is not a section", {{"f*99999999999", "1"}}, {"f*99999999999=1"}},
      {"first of plain and extended wins", {{"f", "plain"}, {"f*", "''ext"}}, {"f=plain"}},
      {"extended without quotes is only percent text", {{"f*", "a%20b%zz"}}, {"f=a b%zz"}},
      {"group stands where its first section stood", {{"a", "1"}, {"f*0", "x"}, {"b", "2"}, {"f*1", "y"}},
       {"a=1", "f=xy", "b=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> used;
    for (const HeaderParam& p : CombineHeaderParams(c.items))
      if (!p.repeated) used.push_back(p.name + "=" + p.value);
    EXPECT_EQ(used, c.used);
  }
}

}  // namespace
