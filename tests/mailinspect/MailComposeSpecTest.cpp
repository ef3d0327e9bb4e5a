// mailcompose descriptions: what is refused before anything is written, and
// names with quotes and backslashes that read back as given.
#include <gtest/gtest.h>

#include <string>

#include "mail/CMailMessage.h"
#include "mailinspect/MailComposeSpec.h"

namespace {

// A reader for ComposeFromSpec that returns the file name itself as the content and never fails,
// so the tests need no files.
std::error_code ContentIsTheFileName(const std::string& file, std::string& data) {
  data = file;
  return {};
}

// Each spec must be refused with an error naming the offending field. The output string must stay
// as it was, so nothing partial is written on refusal.
TEST(MailComposeSpec, RefusesWhatWouldBreakTheHeader) {
  struct Case {
    const char* name;
    const char* spec;
    // The empty string in the last case matches any message, which leaves only the non-empty
    // check.
    const char* error;  // part of the message
  } cases[] = {
      {"line breaks in the type", R"({"attachments":[{"type":"ry\r/\n","file":"x"}]})", "attachment type"},
      {"blank in the subtype", R"({"attachments":[{"type":"application/pdf x","file":"x"}]})", "attachment type"},
      {"empty subtype", R"({"attachments":[{"type":"application/","file":"x"}]})", "attachment type"},
      {"header line in the subject", R"({"subject":"Fax\r\nBcc: x@example.org"})", "subject"},
      {"line feed in a name", R"({"attachments":[{"name":"a\n.pdf","file":"x"}]})", "attachment name"},
      {"NUL in a recipient", R"({"to":[{"address":"a\u0000@b"}]})", "recipient address"},
      {"not JSON", "{\"subject\":", "parse"},
      {"list where an object belongs", R"({"from":[1]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string mail = "untouched", error;
    EXPECT_FALSE(ComposeFromSpec(c.spec, ContentIsTheFileName, mail, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(error.empty());
    // "untouched" is a sentinel: any write, even clearing the string, would change it.
    EXPECT_EQ(mail, "untouched");
  }
}

TEST(MailComposeSpec, NamesWithQuotesAndBackslashesReadBack) {
  // The names include quotes, backslashes and a run of both, so any escaping in the MIME
  // parameters must be undone when parsing back.
  for (const char* name : {"say \"hi\".pdf", "C:\\temp\\a.pdf", "plain.pdf", "\\\"\\.pdf"}) {
    SCOPED_TRACE(name);
    std::string spec = R"({"attachments":[{"type":"application/pdf","name":)" + std::string("\"");
    // JSON-escapes the name by putting a backslash before each quote and backslash, so the spec
    // decodes to the name exactly as given.
    for (const char* p = name; *p; ++p) spec += (*p == '"' || *p == '\\') ? std::string("\\") + *p : std::string(1, *p);
    spec += R"(","file":"%PDF-1.4"}]})";
    std::string mail, error;
    ASSERT_TRUE(ComposeFromSpec(spec, ContentIsTheFileName, mail, error)) << error;
    CMailMessage back;
    back.Parse(mail);
    ASSERT_TRUE(back.root);
    ASSERT_FALSE(back.root->children.empty());
    // The message must have exactly two parts, text first and the attachment last, with no empty
    // part in between.
    ASSERT_EQ(2u, back.root->children.size()) << "the text, then the attachment, nothing empty before them";
    EXPECT_EQ("text", back.root->children.front()->type);
    const CMimePart& part = *back.root->children.back();
    // Both the name and filename parameters must read back as the original.
    EXPECT_EQ(part.name, name);
    EXPECT_EQ(part.filename, name);
    EXPECT_EQ(part.body.View(), "%PDF-1.4");
  }
}

}  // namespace
