// Real mails from the shared corpus: each parses without harm into the part
// tree its text describes, with the envelope fields and decoded bodies a
// reader of the file would expect.
#include <gtest/gtest.h>

#include <string>

#include "mail/CMailMessage.h"
#include "mail/CMimeMessagePart.h"
#include "platform/sys/AtomicFile.h"

namespace {

// A failed read is reported as a test failure, but the text read so far is still returned and
// parsed.
std::string ReadCorpusFile(const std::string& name) {
  std::string text;
  std::error_code error = sys::ReadWholeFile(std::string(PELL_TESTDATA_DIR) + "/mime/" + name, text);
  EXPECT_FALSE(error) << name << ": " << error.message();
  return text;
}

// "type/subtype" of every part, children in brackets, embedded messages in
// braces; a preamble or header-less part shows its (possibly odd) type.
std::string Shape(const CMimePart& part) {
  // A part with no type gives a bare slash. A preamble child shows its text where the type would
  // be.
  std::string s = part.type + "/" + part.subtype;
  // A message part shows its embedded root in braces, ahead of any children of its own.
  if (const auto* m = dynamic_cast<const CMimeMessagePart*>(&part); m && m->embedded && m->embedded->root)
    s += "{" + Shape(*m->embedded->root) + "}";
  if (!part.children.empty()) {
    s += "[";
    for (std::size_t i = 0; i < part.children.size(); ++i) s += (i ? "," : "") + Shape(*part.children[i]);
    s += "]";
  }
  return s;
}

// The leaf at a path of child indexes.
const CMimePart* PartAt(const CMimePart* part, std::initializer_list<std::size_t> path) {
  for (std::size_t index : path) {
    // Returns null as soon as a part is missing or an index is past its children. An empty path
    // returns the start part unchanged.
    if (!part || index >= part->children.size()) return nullptr;
    part = part->children[index].get();
  }
  return part;
}

TEST(MailCorpus, PartTrees) {
  struct Case {
    const char* file;
    const char* shape;
  } cases[] = {
      {"body.1.txt", "text/plain"},
      {"body.3.txt", "multipart/alternative[text/html,text/plain]"},
      {"body.5.txt", "multipart/alternative[multipart/related[/,text/html,image/gif,image/jpeg],text/plain]"},
      {"body.8.txt", "multipart/mixed[text/plain,text/html,application/octet-stream]"},
      {"empty-multipart.txt", "multipart/mixed[/,multipart/alternative[/],text/plain]"},
      {"missing-subtype.txt", "application-x-gzip/plain"},
      {"simple-embedded-message.eml", "multipart/mixed[text/plain,message/rfc822{text/plain}]"},
      {"simple-multipart.eml",
       "multipart/mixed[this is the multipart preamble./,text/plain,application/octet-stream]"},
      {"rfc2060.txt",
       "multipart/mixed[text/plain,application/octet-stream,message/rfc822{multipart/mixed[text/plain,application/"
       "octet-stream]},multipart/mixed[/,image/gif,message/rfc822{multipart/mixed[text/plain,multipart/alternative[/,"
       "text/plain,text/richtext]]}]]"},
      {"multipart-digest.txt",
       "message/rfc822{multipart/digest[prologue/,message/rfc822{text/plain},message/rfc822{text/plain}]}"},
      {"bounce.txt",
       "multipart/report[text/plain,message/delivery-status,message/rfc822{multipart/alternative[text/plain,text/"
       "html]}]"},
      {"stack-overflow.txt", "text/plain"},
      {"epilogue.txt", "multipart/mixed[/,text/plain,application/postscript]"},
  };
  // Each file must give a root whose Shape string matches exactly, so any extra, missing or
  // retyped part fails the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text = ReadCorpusFile(c.file);
    CMailMessage m;
    m.Parse(text);
    ASSERT_TRUE(m.root);
    EXPECT_EQ(Shape(*m.root), c.shape);
  }
}

TEST(MailCorpus, DecodedBodies) {
  struct Case {
    const char* file;
    std::initializer_list<std::size_t> path;
    std::size_t length;
    std::string start;
    const char* filename;
  } cases[] = {
      {"simple-multipart.eml", {2}, 38, "This is the base64 encoded attachment.", "attachment.txt"},
      {"simple-multipart.eml", {1}, 26, "This is the message body.\n", ""},
      {"multipart-related-mhtml.txt", {1}, 889, "\x89PNG\r\n\x1a\n", ""},
      {"multipart-related-mhtml.txt", {2}, 729, "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML", ""},
      {"bounce.txt", {0}, 1365, "This is the mail system at host", ""},
      {"issue1130.txt", {}, 208, "We should have access, and apparently", ""},
      {"rfc2060.txt", {0}, 33, "This part specifier should be: 1\n", ""},
      {"body.6.txt", {1}, 29, "", "document.txt"},
  };
  for (const auto& c : cases) {
    // The trace names the file and the first path index, or 0 when the path is empty and the root
    // is checked.
    SCOPED_TRACE(std::string(c.file) + " part " + std::to_string(c.path.size() ? *c.path.begin() : 0));
    std::string text = ReadCorpusFile(c.file);
    CMailMessage m;
    m.Parse(text);
    const CMimePart* part = PartAt(m.root.get(), c.path);
    ASSERT_NE(part, nullptr);
    // The length is that of the body held after parsing. For encoded parts in these files, that is
    // the decoded bytes.
    EXPECT_EQ(part->body.Length(), c.length);
    // Only the leading bytes are compared. substr clamps on a shorter body, so a body shorter than
    // the expected start still fails.
    EXPECT_EQ(part->body.View().substr(0, c.start.size()), c.start);
    EXPECT_EQ(part->filename, c.filename);
  }
}

TEST(MailCorpus, EnvelopeFields) {
  struct Case {
    const char* file;
    const char* subject;
    const char* fromAddress;
    std::size_t recipients;
    bool dated;
  } cases[] = {
      {"simple-multipart.eml", "this is a simple multipart message", "mimekit@example.com", 1, true},
      {"stack-overflow.txt", "Message Subject", "test@test.com", 1, true},
      {"epilogue.txt", "Re: The Once and Future OS", "pcu@umich.edu", 0, true},
      {"japanese.txt", "\x1b$BF|K\\8l%a!<%k%F%9%H\x1b(B (testing Japanese emails)", "x@x.com", 1, true},
      {"multipart-related-mhtml.txt", "", "", 0, false},
  };
  // The subject is compared as the parser stores it. The expected values keep the escape bytes as
  // written in the file. A file without these fields gives empty strings, no recipients and date
  // 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text = ReadCorpusFile(c.file);
    CMailMessage m;
    m.Parse(text);
    EXPECT_EQ(m.subject, c.subject);
    EXPECT_EQ(m.fromAddress, c.fromAddress);
    EXPECT_EQ(m.recipients.size(), c.recipients);
    EXPECT_EQ(m.date != 0, c.dated);
  }
}

}  // namespace
