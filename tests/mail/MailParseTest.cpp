// The mail parser: header block, envelope fields, recipients, part fields,
// the multipart walk and its limits, on small hand-made mails.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mail/CMailMessage.h"
#include "mail/CMimeMessagePart.h"
#include "mail/CMimeMultipart.h"
#include "mail/CreatePartForType.h"
#include "mail/LineSplitter.h"
#include "mail/MailText.h"
#include "mail/MailVariant.h"
#include "platform/sys/Clock.h"
#include "support/UtcFileTime.h"

namespace {

// Puts a CR before every LF so test mails can be written with \n. Text that already has CRLF would
// end up with CR CR LF.
std::string Crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(MailParse, EnvelopeFields) {
  CMailMessage m;
  // Header names match in any case. A folded value is joined with its leading whitespace collapsed
  // to one space. A line with no colon is added to the header before it.
  m.Parse(Crlf("From: \"=?iso-8859-1?Q?J=FCrgen?=\" <j@example.org>\n"
               "SUBJECT: Fax an\n"
               "  0301234\n"
               "Message-ID: <abc@host>\n"
               "Date: Sun, 6 Dec 2026 23:33:17 +0100\n"
               "MIME-Version: 1.0\n"
               "X-FolderClass: IPM.Note\n"
               "X-Unknown: kept\n"
               "no colon here is a continuation\n"
               "\n"
               "body\n"));
  EXPECT_EQ(m.fromName, "J\xFCrgen");
  EXPECT_EQ(m.fromAddress, "j@example.org");
  EXPECT_EQ(m.subject, "Fax an 0301234");
  EXPECT_EQ(m.messageId, "abc@host");
  // The +0100 offset is taken off, so 23:33:17 local becomes 22:33:17 UTC. dateText keeps the text
  // as written.
  EXPECT_EQ(m.date, Utc(2026, 12, 6, 22, 33, 17));
  EXPECT_EQ(m.dateText, "Sun, 6 Dec 2026 23:33:17 +0100");
  EXPECT_EQ(m.mimeVersion, "1.0");
  EXPECT_EQ(m.folderClass, "IPM.Note");
  // All seven named headers are stored with lower-cased names, known ones included. The no-colon
  // line is not counted, because it was joined to X-Unknown.
  ASSERT_EQ(m.headers.size(), 7u);
  EXPECT_EQ(m.headers[1], (CMailHeader{"subject", "Fax an 0301234"}));
  EXPECT_EQ(m.headers[6], (CMailHeader{"x-unknown", "kept no colon here is a continuation"}));
  // With no Content-Type, the message is typed text/plain.
  EXPECT_EQ(m.topType, "text");
  EXPECT_EQ(m.topSubtype, "plain");
  ASSERT_TRUE(m.root);
  EXPECT_EQ(m.root->body.bytes, "body\r\n");
  // rawHeaders holds the unfolded line with the fold's whitespace as written.
  EXPECT_NE(m.rawHeaders.View().find("SUBJECT: Fax an  0301234"), std::string_view::npos);
}

TEST(MailParse, FromVariants) {
  struct Case {
    const char* value;
    const char* name;
    const char* address;
  } cases[] = {
      {"\"Anna\" <anna@x.de>", "Anna", "anna@x.de"},
      {"<anna@x.de>", "", "anna@x.de"},
      {"anna@x.de", "anna@x.de", "anna@x.de"},
      {"Anna Bell <anna@x.de>", "", "anna@x.de"},
  };
  // A bare address fills both name and address. An unquoted name before an angle address is
  // dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CMailMessage m;
    m.Parse(std::string("From: ") + c.value + "\r\n\r\n");
    EXPECT_EQ(m.fromName, c.name);
    EXPECT_EQ(m.fromAddress, c.address);
  }
}

TEST(MailParse, Recipients) {
  using A = CMailAddress;
  struct Case {
    const char* name;
    const char* headers;
    std::vector<CMailAddress> expected;
  } cases[] = {
      {"quoted names", "To: \"Anna\" <a@x>, \"Bert\" <b@x>\r\n", {{A::kTo, "Anna", "a@x"}, {A::kTo, "Bert", "b@x"}}},
      {"plain list gives an empty entry per comma first",
       "Cc: a@x, b@x\r\n",
       {{A::kCc, "", ""}, {A::kCc, "", "a@x"}, {A::kCc, "", "b@x"}}},
      {"one plain address", "To: a@x\r\n", {{A::kTo, "", "a@x"}}},
      {"to and cc in header order",
       "Cc: <c@x>\r\nTo: \"=?iso-8859-1?Q?B=E4r?=\" <b@x>\r\n",
       {{A::kCc, "", "c@x"}, {A::kTo, "B\xE4r", "b@x"}}},
      {"folded list", "To: \"A\" <a@x>,\r\n\t\"B\" <b@x>\r\n", {{A::kTo, "A", "a@x"}, {A::kTo, "B", "b@x"}}},
  };
  // A bare comma list yields an empty entry first, then one per address. Quoted-name lists, folded
  // or not, give one entry each. Entries follow header order across To and Cc, and encoded-word
  // names are decoded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMailMessage m;
    m.Parse(std::string(c.headers) + "\r\n");
    EXPECT_EQ(m.recipients, c.expected);
  }
}

TEST(MailParse, DateFallbackToReceivedOnlyInTransport) {
  std::string text = Crlf("Received: from a by b with SMTP\nReceived: from c; Tue, 1 Dec 2026 10:00:00 +0000\n"
                          "Received: by d; Wed, 2 Dec 2026 10:00:00 +0000\n\nx");
  struct Case {
    MailVariant variant;
    uint64_t date;
  } cases[] = {{MailVariant::Transport, Utc(2026, 12, 1, 10, 0, 0)}, {MailVariant::Gateway, 0}};
  // In Transport, the date falls back to Received lines. The expected 1 Dec is taken from the
  // second line, the first one with a date after a semicolon. In Gateway the date stays 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    ScopedMailVariant variant(c.variant);
    CMailMessage m;
    m.Parse(text);
    EXPECT_EQ(m.date, c.date);
  }
}

// In Transport, the MIME-format notice line ends the header block, so X-After and the rest become
// body. In Gateway, the notice continues Subject and X-After stays a header.
TEST(MailParse, MimeFormatLineEndsHeadersOnlyInTransport) {
  std::string text = Crlf("Subject: s\nThis is multi-part message in MIME format.\nX-After: 1\n\nbody");
  {
    ScopedMailVariant variant(MailVariant::Transport);
    CMailMessage m;
    m.Parse(text);
    EXPECT_EQ(m.headers.size(), 1u);
    EXPECT_EQ(m.root->body.bytes, "X-After: 1\r\n\r\nbody");
  }
  {
    ScopedMailVariant variant(MailVariant::Gateway);
    CMailMessage m;
    m.Parse(text);
    ASSERT_EQ(m.headers.size(), 2u);
    EXPECT_EQ(m.headers[0].value, "s This is multi-part message in MIME format.");
    EXPECT_EQ(m.root->body.bytes, "body");
  }
}

TEST(MailParse, LineEndStyles) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"CR LF", "Subject: s\r\n\r\nline1\r\nline2"},
      {"bare LF", "Subject: s\n\nline1\r\nline2"},
      {"bare CR", "Subject: s\r\rline1\r\nline2"},
  };
  // Header lines and the blank line may end in CRLF, LF or a lone CR. The body keeps its own line
  // ends byte for byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMailMessage m;
    m.Parse(c.text);
    EXPECT_EQ(m.subject, "s");
    ASSERT_EQ(m.headers.size(), 1u);
    EXPECT_EQ(m.root->body.bytes, "line1\r\nline2");
  }
}

TEST(MailParse, SinglePartBodies) {
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    std::string decoded;
    std::string type;
  } cases[] = {
      {"no content type", "Subject: x\r\n", "hello\r\n", "hello\r\n", "text/plain"},
      {"base64 one byte", "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n", "QQ==\r\n",
       "A", "application/octet-stream"},
      {"quoted-printable", "Content-Type: text/plain\r\nContent-Transfer-Encoding: Quoted-Printable\r\n",
       "a=3Db=\r\nc\r\n", "a=bc\r\n", "text/plain"},
      {"type in capitals", "CONTENT-TYPE: TEXT/HTML; CHARSET=UTF-8\r\n", "<p>", "<p>", "text/html"},
      {"body starting with dashes is text", "Subject: x\r\n", "-- \r\nsig", "-- \r\nsig", "text/plain"},
      {"8-bit body with zero byte", "Content-Type: text/plain\r\n", std::string("a\0b\xFF", 4),
       std::string("a\0b\xFF", 4), "text/plain"},
  };
  // Encoding names and types match in any case, and type and subtype are stored lower-cased. A
  // quoted-printable '=' before CRLF is removed. Without a multipart type, a leading dash line is
  // plain body text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMailMessage m;
    m.Parse(c.headers + "\r\n" + c.body);
    ASSERT_TRUE(m.root);
    EXPECT_EQ(m.root->type + "/" + m.root->subtype, c.type);
    EXPECT_EQ(m.root->body.bytes, c.decoded);
    // hasLength is set on every single-part body, whatever its encoding.
    EXPECT_TRUE(m.root->body.hasLength);
    EXPECT_TRUE(m.root->children.empty());
  }
}

TEST(MailParse, HeadersOnlyLeavesBodyAlone) {
  CMailMessage m;
  // The true flag reads only the header block. No children are made, and bodyCursor is the offset
  // just past the blank line: the two header lines plus the final CRLF.
  m.Parse("Content-Type: multipart/mixed; boundary=b\r\nSubject: s\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n", true);
  EXPECT_EQ(m.subject, "s");
  EXPECT_EQ(m.topType, "multipart");
  ASSERT_TRUE(m.root);
  EXPECT_TRUE(m.root->children.empty());
  EXPECT_EQ(m.bodyCursor, std::string("Content-Type: multipart/mixed; boundary=b\r\nSubject: s\r\n\r\n").size());
}

TEST(MailParse, PartFieldsFromTokenizer) {
  // Field names the gateway's tokenizer leaves alone are kept in params only.
  std::string text = Crlf(
      "Content-Type: multipart/mixed; boundary=\"b;=:\"\n\n"
      "--b;=:\n"
      "Content-Type: application/pdf; name=\"=?iso-8859-1?Q?R=E4ng.pdf?=\"\n"
      "Content-Transfer-Encoding:  Base64 \n"
      "Content-Disposition: attachment;\n"
      "\tfilename*=iso-8859-1''R%E4ng%20neu.pdf\n"
      "Content-ID: <cid1@x>\n"
      "Content-Description: =?iso-8859-1?Q?Pr=FCfung?=\n"
      "Content-Location: img%201\n"
      "\n"
      "QUJD\n"
      "--b;=:--\n");
  struct Case {
    MailVariant variant;
    const char* disposition;
    const char* description;
  } cases[] = {{MailVariant::Gateway, "", ""}, {MailVariant::Transport, "attachment", "Pr\xFC" "fung"}};
  // In both variants, a quoted boundary may hold ';', '=' and ':'. The encoded name and the RFC
  // 2231 filename are decoded, and the transfer encoding is trimmed and lower-cased. Disposition
  // and description are filled only in Transport.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    ScopedMailVariant variant(c.variant);
    CMailMessage m;
    m.Parse(text);
    ASSERT_TRUE(m.root);
    EXPECT_EQ(m.root->boundary, "b;=:");
    ASSERT_EQ(m.root->children.size(), 1u);
    const CMimePart& p = *m.root->children[0];
    EXPECT_EQ(p.type, "application");
    EXPECT_EQ(p.subtype, "pdf");
    EXPECT_EQ(p.name, "R\xE4ng.pdf");
    EXPECT_EQ(p.filename, "R\xE4ng neu.pdf");
    EXPECT_EQ(p.transferEncoding, "base64");
    EXPECT_EQ(p.contentId, "cid1@x");
    EXPECT_EQ(p.disposition, c.disposition);
    EXPECT_EQ(p.description, c.description);
    EXPECT_EQ(p.body.bytes, "ABC");
    ASSERT_FALSE(p.params.empty());
    // params starts with an entry whose name and value are both empty. Unhandled fields such as
    // content-location are kept there, raw.
    EXPECT_EQ(p.params.front(), (CMailHeader{"", ""}));
    EXPECT_NE(std::find(p.params.begin(), p.params.end(), CMailHeader{"content-location", "img%201"}), p.params.end());
  }
}

// A line of only spaces ends part headers in Transport, so "X: 1" lands in the body. Gateway reads
// on to the empty line. Either way, the CRLF before the delimiter is not part of the body.
TEST(MailParse, BlankLineEndsPartHeadersOnlyInTransport) {
  std::string text = Crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n  \nX: 1\n\nbody\n--b--\n");
  {
    ScopedMailVariant variant(MailVariant::Transport);
    CMailMessage m;
    m.Parse(text);
    ASSERT_EQ(m.root->children.size(), 1u);
    EXPECT_EQ(m.root->children[0]->body.bytes, "X: 1\r\n\r\nbody");
  }
  {
    ScopedMailVariant variant(MailVariant::Gateway);
    CMailMessage m;
    m.Parse(text);
    ASSERT_EQ(m.root->children.size(), 1u);
    EXPECT_EQ(m.root->children[0]->body.bytes, "body");
  }
}

// Lists each child as type/subtype:body so a whole level compares in one check.
std::vector<std::string> ChildTypes(const CMimePart& part) {
  std::vector<std::string> types;
  for (const auto& c : part.children) types.push_back(c->type + "/" + c->subtype + ":" + c->body.bytes);
  return types;
}

TEST(MailParse, MultipartWalk) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> children;
  } cases[] = {
      {"opens with delimiter",
       "--b\nContent-Type: text/plain\n\none\n--b\nContent-Type: text/html\n\n<p>two</p>\n--b--\nepilogue\n",
       {"text/plain:one", "text/html:<p>two</p>"}},
      {"preamble child", "preamble\n--b\nContent-Type: text/plain\n\none\n--b--\n", {"preamble/:", "text/plain:one"}},
      {"part without headers is text", "--b\n\nbare body\n--b--\n", {"text/plain:bare body"}},
      {"padded delimiter lines", "--b\nContent-Type: text/plain\n\none\n  --b  \n\ntwo\n--b--\t\n", {"text/plain:one", "text/plain:two"}},
      {"no close delimiter keeps last part", "--b\n\none\n--b\n\ntwo\n", {"text/plain:one", "text/plain:two\r\n"}},
      {"other boundaries stay in the body", "--b\n\n--c\nx\n--b--\n", {"text/plain:--c\r\nx"}},
      {"empty part", "--b\n--b\n\nx\n--b--\n", {"text/plain:", "text/plain:x"}},
  };
  // Across these cases, a body that opens with a delimiter gets no preamble child, while text
  // before it becomes a child with an empty type. A part without headers is text/plain. Delimiter
  // lines may be padded with whitespace. The line end before a delimiter belongs to it, and a
  // missing close delimiter leaves the last part's trailing line end. Other boundaries stay body
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMailMessage m;
    m.Parse(Crlf("Content-Type: multipart/mixed; boundary=b\n\n" + c.body));
    ASSERT_TRUE(m.root);
    EXPECT_NE(dynamic_cast<CMimeMultipart*>(m.root.get()), nullptr);
    EXPECT_EQ(ChildTypes(*m.root), c.children);
  }
}

// The delimiter search of the multipart walk against the plain reading:
// split every line, a line that trims to "--b" or "--b--" is a delimiter,
// and the line end before it belongs to it.
std::vector<std::string_view> LineWiseSegments(std::string_view text, const std::string& boundary) {
  const std::string open = "--" + boundary, close = open + "--";
  std::vector<std::string_view> segments;
  LineSplitter lines(text);
  std::size_t segmentStart = 0;
  while (!lines.AtEnd()) {
    const std::size_t lineStart = lines.Position();
    const std::string_view trimmed = mailtext::Trim(lines.NextLine());
    // Any line that does not trim to the open or close delimiter stays inside the current segment.
    if (trimmed != open && trimmed != close) continue;
    // Backing off one LF, then one CR, gives the segment end without reaching before its start. So
    // "x\r\r\n--b" yields "x\r", and an empty segment stays empty.
    std::size_t end = lineStart;
    if (end > segmentStart && text[end - 1] == '\n') --end;
    if (end > segmentStart && text[end - 1] == '\r') --end;
    segments.push_back(text.substr(segmentStart, end - segmentStart));
    // The close delimiter ends the walk, and whatever follows it is dropped.
    if (trimmed == close) return segments;
    segmentStart = lines.Position();
  }
  // Without a close delimiter, the text after the last delimiter forms the final segment. min
  // keeps substr within the text.
  segments.push_back(text.substr(std::min(segmentStart, text.size())));
  return segments;
}

TEST(MailParse, DelimiterSearchAgreesWithLineWalk) {
  // The fixed seed gives the same 2000 bodies every run.
  std::mt19937 rng(1212);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Lines that are, nearly are, or only look like delimiters of "b".
  const char* lineKinds[] = {"--b", "  --b", "\t--b \t", "--b--", " --b-- ", "--bb", "--b-", "x--b", "- --b",
                             "--", "---b", "----", "text -- more", "", " ", "QUJD", "--c"};
  const char* lineEnds[] = {"\r\n", "\n", "\r", "\r\r\n"};
  for (int round = 0; round < 2000; ++round) {
    std::string body = "preamble\r\n";
    // Each body gets 0 to 24 random lines after its preamble. About one line in ten has no line
    // end, so a delimiter can be glued to the next line.
    for (std::size_t k = pick(25); k > 0; --k) {
      body += lineKinds[pick(std::size(lineKinds))];
      if (pick(10)) body += lineEnds[pick(std::size(lineEnds))];
    }
    SCOPED_TRACE(body);
    CMailMessage m;
    m.Parse("Content-Type: multipart/mixed; boundary=b\r\n\r\n" + body);
    ASSERT_TRUE(m.root);
    const auto segments = LineWiseSegments(body, "b");
    ASSERT_EQ(m.root->children.size(), segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      CMimePart expected;
      // Each segment is read by the same field-list parser, so the check compares only where parts
      // are split and where their bodies start.
      const std::size_t bodyStart = expected.ParseFieldList(segments[i], false);
      // Past the preamble a part without a type is text/plain.
      if (i > 0 && expected.type.empty() && expected.subtype.empty()) expected.type = "text";
      EXPECT_EQ(m.root->children[i]->type, expected.type);
      EXPECT_EQ(m.root->children[i]->body.bytes, segments[i].substr(bodyStart)) << "child " << i;
    }
  }
}

TEST(MailParse, NestedMultipartHasEmptyFirstChild) {
  CMailMessage m;
  m.Parse(Crlf("Content-Type: multipart/mixed; boundary=outer\n\n"
               "--outer\n"
               "Content-Type: multipart/alternative; boundary=inner\n\n"
               "--inner\nContent-Type: text/plain\n\nplain\n"
               "--inner\nContent-Type: text/html\n\nhtml\n"
               "--inner--\n"
               "--outer\nContent-Type: message/rfc822\n\n"
               "Subject: inside\nContent-Type: text/plain\n\ninner body\n"
               "--outer--\n"));
  // A nested alternative gets an empty, untyped first child even though its body opens with a
  // delimiter. The top-level walk does not add one. The embedded message is parsed with its own
  // subject and body.
  ASSERT_EQ(m.root->children.size(), 2u);
  const CMimePart& alt = *m.root->children[0];
  EXPECT_NE(dynamic_cast<const CMimeAlternative*>(&alt), nullptr);
  EXPECT_EQ(ChildTypes(alt), (std::vector<std::string>{"/:", "text/plain:plain", "text/html:html"}));
  const auto* embedded = dynamic_cast<const CMimeMessagePart*>(m.root->children[1].get());
  ASSERT_NE(embedded, nullptr);
  EXPECT_EQ(embedded->embedded->subject, "inside");
  EXPECT_EQ(embedded->embedded->root->body.bytes, "inner body");
}

TEST(MailParse, Base64EmbeddedMessage) {
  CMailMessage m;
  // The base64 body is decoded before the embedded message is parsed, so its subject and body come
  // from the decoded bytes.
  m.Parse(Crlf("Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n"
               "U3ViamVjdDogaW5uZXINCg0KaGk=\n"));
  const auto* part = dynamic_cast<const CMimeMessagePart*>(m.root.get());
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->embedded->subject, "inner");
  EXPECT_EQ(part->embedded->root->body.bytes, "hi");
}

TEST(MailParse, PartKinds) {
  struct Case {
    const char* type;
    const char* subtype;
    const char* kind;
  } cases[] = {
      {"multipart", "mixed", "multipart"},     {"MULTIPART", "Alternative", "alternative"},
      {"multipart", "related", "alternative"}, {"multipart", "appledouble", "multipart"},
      {"multipart", "x-unknown", "multipart"}, {"message", "RFC822", "message"},
      {"message", "delivery-status", "leaf"},  {"text", "plain", "leaf"},
      {"", "", "leaf"},
  };
  // Matching is case-insensitive. Alternative and related give CMimeAlternative, and other
  // multipart subtypes give CMimeMultipart. message/rfc822 gives a message part, while other
  // message subtypes and empty types give a plain part.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.subtype);
    auto part = CreatePartForType(c.type, c.subtype);
    ASSERT_TRUE(part);
    // The alternative cast is tried first, so a part that matches both casts is reported as
    // alternative.
    std::string kind = dynamic_cast<CMimeAlternative*>(part.get())   ? "alternative"
                       : dynamic_cast<CMimeMultipart*>(part.get())   ? "multipart"
                       : dynamic_cast<CMimeMessagePart*>(part.get()) ? "message"
                                                                     : "leaf";
    EXPECT_EQ(kind, c.kind);
  }
}

// A mail nested far deeper than any real one: parsing stays bounded and the
// levels past the limit are kept as text.
TEST(MailParse, DeepNestingIsCut) {
  // Each of the 1000 levels opens a multipart whose boundary is the next number. All close
  // delimiters follow, innermost first.
  constexpr int kLevels = 1000;
  std::string text = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  for (int i = 1; i < kLevels; ++i)
    text += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n";
  text += "--b" + std::to_string(kLevels - 1) + "\r\n\r\ndeepest\r\n";
  for (int i = kLevels - 1; i >= 0; --i) text += "--b" + std::to_string(i) + "--\r\n";
  CMailMessage m;
  m.Parse(text);
  const CMimePart* part = m.root.get();
  int levels = 1;
  // Follows the last child of each level down to the deepest part the parser built.
  while (!part->children.empty()) {
    part = part->children.back().get();
    ++levels;
  }
  // The tree stops at kMaxNestingDepth + 1 levels. The part at the cut keeps its multipart type
  // but is not a CMimeMultipart, and it holds the remaining text as its body.
  EXPECT_EQ(levels, CMimePart::kMaxNestingDepth + 1);
  EXPECT_EQ(part->type, "multipart");
  EXPECT_EQ(dynamic_cast<const CMimeMultipart*>(part), nullptr);
  EXPECT_NE(part->body.bytes.find("deepest"), std::string::npos);
}

TEST(MailParse, DeepEmbeddedMessagesAreCut) {
  std::string text = "Subject: inner\r\n\r\nbottom";
  // Wraps the message in 500 message/rfc822 layers, each a header line plus a blank line.
  for (int i = 0; i < 500; ++i) text = "Content-Type: message/rfc822\r\n\r\n" + text;
  CMailMessage m;
  m.Parse(text);
  int levels = 1;
  const CMailMessage* current = &m;
  // Walking down through embedded messages stops at the same depth limit. The last root's body
  // still contains the innermost text.
  while (const auto* part = dynamic_cast<const CMimeMessagePart*>(current->root.get())) {
    current = part->embedded.get();
    ++levels;
  }
  EXPECT_EQ(levels, CMimePart::kMaxNestingDepth + 1);
  EXPECT_NE(current->root->body.bytes.find("bottom"), std::string::npos);
}

TEST(MailParse, LineWiseHeaderReader) {
  CMimePart part;
  std::string block = Crlf("Content-Type: text/plain;\n charset=\"ISO-8859-1\"\nContent-Transfer-Encoding: QUOTED-PRINTABLE\n"
                           "Content-ID:  <id@x>\nContent-Disposition: inline\nContent-Location: a%20b%zz\n\nbody");
  // The returned offset is where the body starts. Charset and encoding are lower-cased, and the
  // content ID loses its leading spaces and angle brackets. In the location, %20 becomes a space
  // and the invalid %zz leaves its '%' as a space.
  std::size_t bodyAt = part.ReadHeaderLines(block);
  EXPECT_EQ(block.substr(bodyAt), "body");
  EXPECT_EQ(part.type, "text");
  EXPECT_EQ(part.charset, "iso-8859-1");
  EXPECT_EQ(part.transferEncoding, "quoted-printable");
  EXPECT_EQ(part.contentId, "id@x");
  EXPECT_EQ(part.disposition, "inline");
  EXPECT_EQ(part.location, "a b zz");
}

TEST(MailParse, RelatedTypeParameter) {
  CMailMessage m;
  // The quoted type parameter of multipart/related is split at the slash into relatedType and
  // relatedSubtype, and the root is a CMimeAlternative.
  m.Parse("Content-Type: multipart/related; type=\"text/html\"; boundary=r\r\n\r\n--r\r\n\r\nx\r\n--r--\r\n");
  EXPECT_EQ(m.root->relatedType, "text");
  EXPECT_EQ(m.root->relatedSubtype, "html");
  EXPECT_NE(dynamic_cast<CMimeAlternative*>(m.root.get()), nullptr);
}

}  // namespace
