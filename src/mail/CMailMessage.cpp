// Parsing a mail: the header block into envelope fields and the header
// list, then the body into the part tree.
#include "mail/CMailMessage.h"

#include "mail/CMimeMultipart.h"
#include "mail/CreatePartForType.h"
#include "mail/HeaderWords.h"
#include "mail/LineSplitter.h"
#include "mail/MailDate.h"
#include "mail/MailText.h"
#include "mail/MailVariant.h"
#include "trace/TraceLine.h"

using mailtext::IsBlank;
using mailtext::Lower;
using mailtext::Trim;
using mailtext::TrimLeft;

namespace {

constexpr std::size_t kBufferStep = 10240;

// Returns the text after the first `open` up to the next `close`, or to the end when there is no
// close. Between("Ann <a@b>", '<', '>') gives "a@b". With no `open` the result is empty. For '"'
// the search for the closing quote starts after the opening one.
std::string Between(std::string_view value, char open, char close) {
  std::size_t start = value.find(open);
  if (start == std::string_view::npos) return {};
  std::size_t end = value.find(close, start + 1);
  if (end == std::string_view::npos) end = value.size();
  return std::string(value.substr(start + 1, end - start - 1));
}

}  // namespace

// Both buffers start at 10240 bytes and grow in 10240-byte steps.
CMailMessage::CMailMessage() : rawHeaders(kBufferStep, kBufferStep), output(kBufferStep, kBufferStep) {}

CMailMessage::~CMailMessage() = default;

void CMailMessage::Parse(std::string_view text, bool headersOnly) noexcept { ParseAt(text, headersOnly, 1); }

void CMailMessage::ParseNested(std::string_view text, int depth) noexcept { ParseAt(text, false, depth); }

void CMailMessage::ParseAt(std::string_view text, bool headersOnly, int depth) noexcept {
  try {
    // These two are reset because a mail without Date or X-FolderClass headers would otherwise
    // keep the values from an earlier parse.
    date = 0;
    folderClass.clear();
    CMimePart fields;  // collects the root's fields until its kind is known
    // bodyCursor is the offset in `text` where the header reading stopped.
    bodyCursor = ReadHeaderBlock(text, fields);
    if (fields.type.empty()) fields.type = "text";
    if (fields.subtype.empty()) fields.subtype = "plain";
    // When the part fields carry no transfer encoding, the message-level Content-Transfer-Encoding
    // value is used, trimmed and in lower case.
    if (fields.transferEncoding.empty()) fields.transferEncoding = Lower(Trim(transferEncoding));
    topType = fields.type;
    topSubtype = fields.subtype;
    // With headersOnly, the root gets the header fields but no body is read.
    if (headersOnly) {
      root = std::make_unique<CMimePart>();
      root->CopyFieldsFrom(fields);
      root->message = this;
      return;
    }
    // Parse starts at depth 1; ParseNested passes the depth of an embedded message, and
    // CreatePartForDepth and ReadBody receive it.
    ReadBodyTree(text.substr(bodyCursor), fields, depth);
  } catch (const std::exception& e) {
    TraceLine("Fatal error in CMailMessage::Parse: %s", e.what());
  } catch (...) {
    TraceLine("Fatal error in CMailMessage::Parse");
  }
}

std::size_t CMailMessage::ReadHeaderBlock(std::string_view text, CMimePart& fields) {
  const bool transport = CurrentMailVariant() == MailVariant::Transport;
  LineSplitter lines(text);
  std::string current;
  std::string raw;
  bool haveCurrent = false;
  while (!lines.AtEnd()) {
    std::string_view line = lines.NextLine();
    if (line.empty()) break;
    // In the Transport variant, this preamble line also ends the header block when no blank line
    // precedes it.
    if (transport && line == "This is multi-part message in MIME format.") break;
    raw += line;
    // A line that starts with a non-blank and contains a colon opens a new header. Any other line
    // is a continuation, joined after a single space. So "Subject: a" followed by "\tb" becomes
    // "Subject: a b". Lines before the first header are kept only in `raw`.
    if (!IsBlank(line.front()) && line.find(':') != std::string_view::npos) {
      if (haveCurrent) ProcessHeader(current, fields);
      current.assign(line);
      haveCurrent = true;
    } else if (haveCurrent) {
      current += ' ';
      current += TrimLeft(line);
    }
  }
  if (haveCurrent) ProcessHeader(current, fields);
  // One append keeps a huge header block linear in its size.
  rawHeaders.Append(raw);
  // Only the Transport variant falls back to a Received header for the date.
  if (date == 0 && transport) TakeDateFromReceived();
  return lines.Position();
}

void CMailMessage::ProcessHeader(std::string_view line, CMimePart& fields) {
  std::size_t colon = line.find(':');
  // ReadHeaderBlock passes only lines with a colon, so `colon` is never npos. The name is
  // lower-cased so the matches below ignore case.
  std::string name = Lower(line.substr(0, colon));
  std::string value(TrimLeft(line.substr(colon + 1)));
  if (name == "subject") {
    subject = value;
    DecodeHeaderWords(subject);
  } else if (name == "message-id") {
    messageId = Between(value, '<', '>');
  } else if (name == "from") {
    fromName = Between(value, '"', '"');
    DecodeHeaderWords(fromName);
    fromAddress = Between(value, '<', '>');
    // An address without a quoted name or angle brackets, such as "a@b", fills both fields with
    // the whole value.
    if (fromName.empty() && fromAddress.empty()) fromName = fromAddress = value;
  } else if (name == "to" || name == "cc") {
    // To and Cc headers both add to `recipients`, so repeated headers accumulate.
    SplitRecipientList(value, name == "to" ? CMailAddress::kTo : CMailAddress::kCc, recipients);
  } else if (name == "date") {
    dateText = value;
    date = ParseMailDate(value);
  } else if (name == "mime-version") {
    mimeVersion = value;
  } else if (name == "content-type") {
    // The whole line, not just the value, goes to the field parser.
    fields.ParseFieldList(line, true);
  } else if (name == "content-transfer-encoding") {
    transferEncoding = value;
  } else if (name == "x-folderclass") {
    folderClass = value;
  }
  // Every header, known or not, is kept in order with its lower-case name.
  headers.push_back({std::move(name), std::move(value)});
}

void CMailMessage::TakeDateFromReceived() {
  for (const CMailHeader& header : headers) {
    if (header.name != "received") continue;
    // The date is taken from the text after the last semicolon of the header.
    std::size_t semicolon = header.value.rfind(';');
    if (semicolon == std::string::npos) continue;
    date = ParseMailDate(std::string_view(header.value).substr(semicolon + 1));
    // The first Received header that has a semicolon decides the date.
    return;
  }
}

void CMailMessage::ReadBodyTree(std::string_view body, CMimePart& fields, int depth) {
  std::unique_ptr<CMimePart> part = CreatePartForDepth(fields.type, fields.subtype, depth);
  // When no part exists for this type and depth, the body is not read.
  if (!part) return;
  part->CopyFieldsFrom(fields);
  part->message = this;
  CMimePart* top = part.get();
  root = std::move(part);
  // A multipart body that opens with its delimiter has no preamble child.
  // Only a multipart skips that line: a leaf body starting with "--" is text.
  auto* multipart = dynamic_cast<CMimeMultipart*>(top);
  if (multipart && body.size() >= 2 && body[0] == '-' && body[1] == '-') {
    LineSplitter lines(body);
    lines.NextLine();
    // Drops the opening delimiter line, so the multipart reads its first child next.
    body.remove_prefix(lines.Position());
    multipart->openedByDelimiter = true;
  }
  top->ReadBody(body, depth);
}
