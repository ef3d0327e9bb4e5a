// Composition: the top-level header block, part header blocks, the part
// writers with their delimiter lines, and compose-then-parse round trips.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "mail/CMailMessage.h"
#include "mail/CMimeMessagePart.h"
#include "mail/CMimeMultipart.h"
#include "mail/MailVariant.h"
#include "mail/MimeIds.h"

namespace {

// The header block with its Date line taken out (it carries the current time).
std::string HeadersWithoutDate(const std::string& headers, std::string* dateLine = nullptr) {
  std::smatch match;
  std::regex date("Date: [^\r]*\r\n");
  if (!std::regex_search(headers, match, date)) return headers;
  if (dateLine) *dateLine = match.str();
  return match.prefix().str() + match.suffix().str();
}

std::unique_ptr<CMimePart> Leaf(const char* type, const char* subtype, std::string body) {
  auto part = std::make_unique<CMimePart>();
  part->type = type;
  part->subtype = subtype;
  part->body.SetText(std::move(body));
  return part;
}

// ScopedMailVariant sets the variant for this test only. The expected block shows how Transport
// writes headers. The From name is quoted. The first recipient follows "To:" with no space. Each
// further recipient, the Cc one included, goes on its own tab-folded line with no comma. Extra
// headers come last, before the blank line.
TEST(MailCompose, TransportHeaderBlock) {
  ScopedMailVariant variant(MailVariant::Transport);
  CMailMessage m;
  m.fromName = "Anna Bell";
  m.fromAddress = "anna@example.org";
  // The literal is split so the hex escape ends before the following 'e', which is itself a hex
  // digit. The subject holds bytes above 0x7F, so it is written as an iso-8859-1 Q-encoded word.
  m.subject = "Gr\xFC\xDF" "e an alle";
  m.recipients.push_back({CMailAddress::kTo, "Fax", "0301234@fax.local"});
  m.recipients.push_back({CMailAddress::kCc, "", "bert@example.org"});
  m.headers.push_back({"X-Faxrecip", "0301234@fax.local"});
  auto root = std::make_unique<CMimeMultipart>();
  // A boundary like this one, holding '=' and '.', appears quoted on its own tab-folded line after
  // the Content-Type value.
  root->boundary = "----_=_NextPart_0001_0002_00030004.0005";
  m.root = std::move(root);
  std::string dateLine;
  // The Date line carries the current time, so it is cut out before the comparison and checked
  // separately below.
  EXPECT_EQ(HeadersWithoutDate(m.FormatMessageHeaders(), &dateLine),
            "From: \"Anna Bell\" <anna@example.org>\r\n"
            "To:\"Fax\" <0301234@fax.local>\r\n"
            "\t<bert@example.org>\r\n"
            "Subject: =?iso-8859-1?Q?Gr=FC=DFe an alle?=\r\n"
            "Mime-Version: 1.0\r\n"
            "Content-Type: multipart/mixed;\r\n"
            "\tboundary=\"----_=_NextPart_0001_0002_00030004.0005\"\r\n"
            "X-Priority: 3 (Normal)\r\n"
            "X-MS-Mail-Priority: Normal\r\n"
            "X-Mailer: Brimvale\r\n"
            "Importance: Normal\r\n"
            "X-Faxrecip: 0301234@fax.local\r\n"
            "\r\n");
  // The Date is checked by shape only: weekday, a space-padded day, month, a four-digit year,
  // space-padded time fields and the literal GMT zone.
  EXPECT_TRUE(std::regex_match(dateLine, std::regex("Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [ 0-9]{2} [A-Z][a-z]{2} "
                                                    "[0-9]{4} [ 0-9]{2}:[ 0-9]{2}:[ 0-9]{2} GMT\r\n")))
      << dateLine;
}

// In Gateway, a From with no name becomes a bare angle address. No To line is written when there
// are no recipients. The extra X-Faxrecip header is left out, and the mailer line differs.
TEST(MailCompose, GatewayHeaderBlock) {
  ScopedMailVariant variant(MailVariant::Gateway);
  CMailMessage m;
  m.fromAddress = "fax@gateway";
  m.subject = "Fax sent";
  m.headers.push_back({"X-Faxrecip", "not written by the gateway"});
  // The root is text/html, yet the expected header reads text/plain, so in Gateway the top
  // Content-Type does not follow a leaf root's own type.
  m.root = Leaf("text", "html", "<p>x</p>");
  std::string dateLine;
  EXPECT_EQ(HeadersWithoutDate(m.FormatMessageHeaders(), &dateLine),
            "From: <fax@gateway>\r\n"
            "Subject: Fax sent\r\n"
            "Mime-Version: 1.0\r\n"
            "Content-Type: text/plain\r\n"
            "X-Priority: 3 (Normal)\r\n"
            "X-MS-Mail-Priority: Normal\r\n"
            "X-Mailer: DORVEX Zavozered beta 0.9 based on tessa\r\n"
            "Importance: Normal\r\n"
            "\r\n");
  // Here only the presence of some Date line is checked.
  EXPECT_FALSE(dateLine.empty());
}

TEST(MailCompose, RelatedRootAnnouncesItsType) {
  CMailMessage m;
  // A CMimeAlternative with subtype related writes an unquoted type parameter, built from
  // relatedType and relatedSubtype, ahead of the quoted boundary.
  auto root = std::make_unique<CMimeAlternative>();
  root->subtype = "related";
  root->relatedType = "text";
  root->relatedSubtype = "html";
  root->boundary = "rel";
  m.root = std::move(root);
  EXPECT_NE(m.FormatMessageHeaders().find("Content-Type: multipart/related;\r\n\ttype=text/html;\r\n\tboundary=\"rel\"\r\n"),
            std::string::npos);
}

TEST(MailCompose, PartHeaderBlocks) {
  // Each case starts from a text/plain part and lets fill change fields. FormatHeaders(true) must
  // return the whole header block, ending in the blank line.
  struct Case {
    const char* name;
    void (*fill)(CMimePart&);
    const char* expected;
  } cases[] = {
      {"text with charset",
       [](CMimePart& p) {
         // The charset is written as a quoted parameter on a tab-folded line, and the transfer
         // encoding gets its own header.
         p.charset = "iso-8859-1";
         p.transferEncoding = "quoted-printable";
       },
       "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"},
      {"attachment with name",
       [](CMimePart& p) {
         // A name adds a name parameter to Content-Type and is repeated as the filename of
         // Content-Disposition. The content ID is wrapped in angle brackets.
         p.type = "application";
         p.subtype = "pdf";
         p.name = "fax.pdf";
         p.transferEncoding = "base64";
         p.disposition = "attachment";
         p.contentId = "cid1";
       },
       "Content-Type: application/pdf;\r\n\tname=\"fax.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
       "Content-Disposition: attachment; filename=\"fax.pdf\"\r\nContent-ID: <cid1>\r\n\r\n"},
      {"disposition without name",
       [](CMimePart& p) { p.disposition = "inline"; },
       "Content-Type: text/plain\r\nContent-Disposition: inline\r\n\r\n"},
      {"description and 8-bit location",
       [](CMimePart& p) {
         // The location holds a space and an 8-bit byte. Both come out as =XX with lowercase hex,
         // while the all-ASCII location in the next case keeps its space.
         p.description = "Encoded Outlook Messsage";
         p.location = "Bild \xE4.png";
       },
       "Content-Type: text/plain\r\nContent-Description: Encoded Outlook Messsage\r\n"
       "Content-Location: Bild=20=e4.png\r\n\r\n"},
      {"ascii location unchanged",
       [](CMimePart& p) { p.location = "a b.png"; },
       "Content-Type: text/plain\r\nContent-Location: a b.png\r\n\r\n"},
  };
  // All cases use Gateway, the variant whose part header output is pinned here.
  ScopedMailVariant variant(MailVariant::Gateway);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMimePart p;
    p.type = "text";
    p.subtype = "plain";
    c.fill(p);
    EXPECT_EQ(p.FormatHeaders(true), c.expected);
  }
  // With false, only the opening delimiter line is written: "--b" plus CRLF for a part with a
  // boundary, nothing for one without.
  CMimePart withBoundary;
  withBoundary.boundary = "b";
  EXPECT_EQ(withBoundary.FormatHeaders(false), "--b\r\n");
  EXPECT_EQ(CMimePart().FormatHeaders(false), "");
}

// The root delimiter appears twice before the first child: once as the multipart's own opening and
// once before the child. Each later child is preceded by CRLF and the delimiter, and the close
// delimiter follows a CRLF.
TEST(MailCompose, MultipartBodyOpensTwiceAndClosesOnce) {
  CMailMessage m;
  auto root = std::make_unique<CMimeMultipart>();
  root->boundary = "b";
  root->children.push_back(Leaf("text", "plain", "one"));
  root->children.push_back(Leaf("text", "html", "two"));
  m.root = std::move(root);
  std::string text(m.Compose());
  // The message headers end at the first CRLF CRLF, so the body is everything after those four
  // bytes.
  std::string body = text.substr(text.find("\r\n\r\n") + 4);
  EXPECT_EQ(body,
            "--b\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\none"
            "\r\n--b\r\n"
            "Content-Type: text/html\r\n\r\ntwo"
            "\r\n--b--\r\n");
}

TEST(MailCompose, NestedMultipartWritesItsHeaderAndOneOpening) {
  auto inner = std::make_unique<CMimeMultipart>();
  inner->subtype = "mixed";
  inner->boundary = "in";
  inner->children.push_back(Leaf("text", "plain", "x"));
  std::string out;
  // For a nested multipart, Write with true gives its header block with the boundary parameter, a
  // blank line, one opening delimiter, then its children and the close delimiter.
  inner->Write(out, "", true);
  EXPECT_EQ(out,
            "Content-Type: multipart/mixed;\r\n\tboundary=\"in\"\r\n\r\n--in\r\n"
            "Content-Type: text/plain\r\n\r\nx\r\n--in--\r\n");
  // With writeOpening false, both the boundary parameter and the opening delimiter are left out.
  // The children and the close delimiter are still written.
  inner->writeOpening = false;
  out.clear();
  inner->Write(out, "", true);
  EXPECT_EQ(out, "Content-Type: multipart/mixed\r\n\r\nContent-Type: text/plain\r\n\r\nx\r\n--in--\r\n");
}

TEST(MailCompose, AlternativeWritesItsPair) {
  CMimeAlternative alt;
  alt.boundary = "alt";
  auto plain = Leaf("text", "plain", "p");
  auto html = Leaf("text", "html", "h");
  // The raw pointers are taken before the unique_ptrs move into children, which own the parts. The
  // pointers stay valid, since moving a unique_ptr does not move the object.
  alt.firstAlternative = plain.get();
  alt.secondAlternative = html.get();
  alt.children.push_back(std::move(plain));
  alt.children.push_back(std::move(html));
  std::string out;
  // Unlike CMimeMultipart, the alternative writes an extra empty line after its header block and
  // puts CRLF before every delimiter, the first one included.
  alt.Write(out, "", true);
  EXPECT_EQ(out,
            "Content-Type: multipart/alternative;\r\n\tboundary=\"alt\"\r\n\r\n"
            "\r\n--alt\r\nContent-Type: text/plain\r\n\r\np"
            "\r\n--alt\r\nContent-Type: text/html\r\n\r\nh"
            "\r\n--alt--\r\n");
}

TEST(MailCompose, LeafBodyIsWrittenWhole) {
  // The explicit length keeps the zero byte that a plain C string literal would end at.
  auto leaf = Leaf("application", "octet-stream", std::string("a\0b", 3));
  leaf->closingBoundary = "end";
  std::string out;
  // With false, no header is written. All three body bytes are copied, the zero included, and the
  // closing delimiter follows the last byte directly. That gives 3 + 7 + 2 = 12 bytes.
  leaf->Write(out, "", false);
  EXPECT_EQ(out, std::string("a\0b--end--\r\n", 12));
}

TEST(MailCompose, EncodeRunsTheCodecOfThePart) {
  // Encode sets encoded in every case. The encoding name is matched case-sensitively here:
  // "Base64" and "8bit" leave the body untouched. Base64 output ends in two CRLFs.
  // Quoted-printable escapes '=', a space before a line end and 8-bit bytes, with lowercase hex.
  struct Case {
    const char* encoding;
    std::string body;
    bool binary;
    std::string encoded;
  } cases[] = {
      {"base64", "abcd", false, "YWJjZA==\r\n\r\n"},
      {"base64", std::string("\0\xFF", 2), true, "AP8=\r\n\r\n"},
      {"quoted-printable", "\xE4=1 \r\n", false, "=e4=3d1=20\r\n"},
      {"Base64", "abcd", false, "abcd"},
      {"8bit", "\xE4", false, "\xE4"},
  };
  ScopedMailVariant variant(MailVariant::Gateway);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    CMimePart p;
    p.transferEncoding = c.encoding;
    // The flag picks which body setter fills the part, so both paths reach Encode.
    if (c.binary) {
      p.body.SetBinary(c.body);
    } else {
      p.body.SetText(c.body);
    }
    p.Encode();
    EXPECT_TRUE(p.encoded);
    EXPECT_EQ(p.body.bytes, c.encoded);
  }
}

TEST(MailCompose, SetTextMakesOneReusablePart) {
  CMailMessage m;
  // The first SetText creates a text/plain part with iso-8859-1 and quoted-printable. It records
  // the part in textPart and textParts and leaves root empty.
  CMimePart* part = m.SetText("Hallo");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->type + "/" + part->subtype, "text/plain");
  EXPECT_EQ(part->charset, "iso-8859-1");
  EXPECT_EQ(part->transferEncoding, "quoted-printable");
  EXPECT_EQ(m.textPart, part);
  EXPECT_EQ(m.textParts, std::vector<CMimePart*>{part});
  EXPECT_EQ(m.root, nullptr);
  // A later call returns the same part with its body replaced, rather than adding a second one.
  EXPECT_EQ(m.SetText("Neu"), part);
  EXPECT_EQ(part->body.bytes, "Neu");
  auto root = std::make_unique<CMimeMultipart>();
  root->boundary = "b";
  CMimePart* rootPart = root.get();
  m.root = std::move(root);
  // AttachTextPart makes the text part a child of the root. The pointer from SetText stays the
  // same, so later SetText calls still change that child.
  m.AttachTextPart(rootPart);
  ASSERT_EQ(rootPart->children.size(), 1u);
  EXPECT_EQ(rootPart->children[0].get(), part);
  EXPECT_EQ(m.SetText("Dritter"), part);
  EXPECT_EQ(part->body.bytes, "Dritter");
}

TEST(MailCompose, MessagePartAnnouncesItself) {
  CMailMessage m;
  auto root = std::make_unique<CMimeMultipart>();
  root->boundary = "b";
  root->children.push_back(Leaf("text", "plain", "failed"));
  // A CMimeMessagePart writes message/rfc822 with its name parameter, followed by embeddedText as
  // its body.
  auto failed = std::make_unique<CMimeMessagePart>();
  failed->name = "message";
  failed->embeddedText = "Subject: lost\r\n\r\nold body\r\n";
  root->children.push_back(std::move(failed));
  m.root = std::move(root);
  std::string text(m.Compose());
  EXPECT_NE(text.find("\r\n--b\r\nContent-Type: message/rfc822;\r\n\tname=\"message\"\r\n\r\nSubject: lost\r\n"),
            std::string::npos);

  CMailMessage parsed;
  parsed.Parse(text);
  // The composed text reads back as three children: the empty part from the doubled opening
  // delimiter, the text part, and the message part, whose embedded message is parsed again.
  ASSERT_EQ(parsed.root->children.size(), 3u);
  const auto* embedded = dynamic_cast<const CMimeMessagePart*>(parsed.root->children[2].get());
  ASSERT_NE(embedded, nullptr);
  EXPECT_EQ(embedded->embedded->subject, "lost");
  EXPECT_EQ(embedded->embedded->root->body.bytes, "old body\r\n");
}

// What a builder makes (the transport's fax mail) reads back the same.
TEST(MailCompose, RoundTrip) {
  // Each variant must read back its own output. The scope resets the variant at the end of each
  // iteration.
  for (MailVariant v : {MailVariant::Gateway, MailVariant::Transport}) {
    SCOPED_TRACE(static_cast<int>(v));
    ScopedMailVariant variant(v);
    std::string binary;
    // The multiplier is odd, so every byte value from 0 to 255 appears, including the zero and
    // high bytes that base64 must carry.
    for (int i = 0; i < 1000; ++i) binary += static_cast<char>((i * 7919) % 256);
    CMailMessage m;
    m.fromName = "J\xFCrgen";
    m.fromAddress = "j@example.org";
    m.subject = "Fax f\xFCr 030 1234";
    // One recipient: several are written without commas between them (the
    // header shape peers expect), which a reader takes as one address.
    m.recipients.push_back({CMailAddress::kTo, "Fax", "0301234@fax"});
    auto root = std::make_unique<CMimeMultipart>();
    root->boundary = MakeBoundary();
    // The text holds '=', a space before CRLF and 8-bit bytes, which quoted-printable escapes and
    // the parser must restore.
    CMimePart* text = m.SetText("Gr\xFC\xDF" "e = Hallo \r\nZeile 2");
    text->Encode();
    auto attachment = std::make_unique<CMimePart>();
    attachment->type = "application";
    attachment->subtype = "octet-stream";
    attachment->name = "message.msg";
    attachment->disposition = "attachment";
    attachment->transferEncoding = "base64";
    attachment->body.SetBinary(binary);
    attachment->Encode();
    CMimePart* rootPart = root.get();
    m.root = std::move(root);
    // The text part is attached before the attachment is pushed, so it is the root's first real
    // child.
    m.AttachTextPart(rootPart);
    rootPart->children.push_back(std::move(attachment));
    std::string composed(m.Compose());

    CMailMessage back;
    back.Parse(composed);
    EXPECT_EQ(back.fromName, "J\xFCrgen");
    EXPECT_EQ(back.fromAddress, "j@example.org");
    EXPECT_EQ(back.subject, "Fax f\xFCr 030 1234");
    EXPECT_EQ(back.recipients, (std::vector<CMailAddress>{{CMailAddress::kTo, "Fax", "0301234@fax"}}));
    // Compose writes a Date line with the current time, so the parsed date is nonzero.
    EXPECT_NE(back.date, 0u);
    ASSERT_TRUE(back.root);
    EXPECT_EQ(back.root->boundary, m.root->boundary);
    // The doubled opening delimiter reads back as an empty first part,
    // typed text/plain like every part without headers.
    ASSERT_EQ(back.root->children.size(), 3u);
    EXPECT_EQ(back.root->children[0]->type, "text");
    EXPECT_EQ(back.root->children[0]->body.Length(), 0u);
    const CMimePart& t = *back.root->children[1];
    EXPECT_EQ(t.charset, "iso-8859-1");
    EXPECT_EQ(t.body.bytes, "Gr\xFC\xDF" "e = Hallo \r\nZeile 2");
    const CMimePart& a = *back.root->children[2];
    EXPECT_EQ(a.name, "message.msg");
    // filename matches name because the writer repeats the name as the disposition filename.
    EXPECT_EQ(a.filename, "message.msg");
    EXPECT_EQ(a.body.bytes, binary);
    // Composing twice gives the same text apart from the Date line.
    std::string again(m.Compose());
    // A second Compose matches the first once Date lines are removed, so composing does not alter
    // the message.
    EXPECT_EQ(HeadersWithoutDate(again), HeadersWithoutDate(composed));
  }
}

}  // namespace
