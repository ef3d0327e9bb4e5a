// The multipart body walk (RFC 2046 section 5.1.1) and the multipart writers.
#include "mail/CMimeMultipart.h"

#include "mail/CreatePartForType.h"
#include "mail/LineSplitter.h"
#include "mail/MailText.h"

CMimeMultipart::CMimeMultipart() {
  type = "multipart";
  subtype = "mixed";
}

CMimeAlternative::CMimeAlternative() { subtype = "alternative"; }

namespace {

// The segment before a delimiter line, without the line end in front of the
// delimiter: RFC 2046 makes that line end part of the delimiter.
std::string_view SegmentBefore(std::string_view text, std::size_t start, std::size_t delimiterStart) {
  std::size_t end = delimiterStart;
  if (end > start && text[end - 1] == '\n') --end;
  if (end > start && text[end - 1] == '\r') --end;
  return text.substr(start, end - start);
}

}  // namespace

void CMimeMultipart::ReadBody(std::string_view text, int depth) {
  const std::string open = "--" + boundary;
  const std::string close = open + "--";
  // A delimiter line starts with "--" after optional blanks. Searching for
  // "--" and checking only those lines skips base64 and most text at memchr
  // speed instead of splitting every line.
  std::size_t segmentStart = 0;
  std::size_t pos = 0;
  bool afterDelimiter = openedByDelimiter;
  while (pos < text.size()) {
    const std::size_t dashes = text.find("--", pos);
    if (dashes == std::string_view::npos) break;
    std::size_t lineStart = dashes;
    while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t')) --lineStart;
    if (lineStart > 0 && text[lineStart - 1] != '\r' && text[lineStart - 1] != '\n') {
      pos = dashes + 2;
      continue;
    }
    const std::size_t lineEnd = std::min(text.find_first_of("\r\n", dashes), text.size());
    // Only one "--" per line can follow its start, so on a miss the rest of
    // the line needs no look.
    pos = lineEnd;
    std::string_view trimmed = mailtext::TrimRight(text.substr(dashes, lineEnd - dashes));
    const bool isClose = trimmed == close;
    if (!isClose && trimmed != open) continue;
    ReadSegment(SegmentBefore(text, segmentStart, lineStart), depth, afterDelimiter);
    afterDelimiter = true;
    if (isClose) return;
    segmentStart = pos = SkipLineEnd(text, lineEnd);
  }
  // A mail cut short keeps its last part.
  ReadSegment(text.substr(std::min(segmentStart, text.size())), depth, afterDelimiter);
}

void CMimeMultipart::ReadSegment(std::string_view segment, int depth, bool isPart) {
  CMimePart fields;
  std::size_t bodyStart = fields.ParseFieldList(segment, false);
  // RFC 2045 5.2 and RFC 2046 5.1.5: a body part without Content-Type is
  // text/plain in us-ascii, or message/rfc822 inside a digest. The preamble
  // is no body part and keeps what it read.
  if (isPart && fields.type.empty() && fields.subtype.empty()) {
    const bool digest = mailtext::EqualsNoCase(subtype, "digest");
    fields.type = digest ? "message" : "text";
    fields.subtype = digest ? "rfc822" : "plain";
    if (!digest && fields.charset.empty()) fields.charset = "us-ascii";
  }
  std::unique_ptr<CMimePart> child = CreatePartForDepth(fields.type, fields.subtype, depth + 1);
  if (!child) return;
  child->CopyFieldsFrom(fields);
  child->message = message;
  child->ReadBody(segment.substr(bodyStart), depth + 1);
  children.push_back(std::move(child));
}

std::string CMimeMultipart::FormatHeaders(bool withHeaders) const {
  if (boundary.empty()) return {};
  return FormatLeafHeaders(withHeaders, writeOpening);
}

void CMimeMultipart::WriteChildren(std::string& output) const {
  bool first = true;
  for (const auto& child : children) {
    if (!first) output += "\r\n--" + boundary + "\r\n";
    first = false;
    child->Write(output, "", true);
  }
  output += "\r\n--" + boundary + "--\r\n";
}

void CMimeMultipart::Write(std::string& output, std::string_view /*parentBoundary*/, bool withHeaders) const {
  output += FormatHeaders(withHeaders);
  if (writeOpening) output += "--" + boundary + "\r\n";
  WriteChildren(output);
}

void CMimeAlternative::Write(std::string& output, std::string_view parentBoundary, bool withHeaders) const {
  if (!firstAlternative && !secondAlternative) {
    // A parsed alternative has children but no chosen pair: write it as a mixed one.
    CMimeMultipart::Write(output, parentBoundary, withHeaders);
    return;
  }
  output += FormatHeaders(withHeaders);
  output += "\r\n--" + boundary + "\r\n";
  if (firstAlternative) {
    output += firstAlternative->FormatHeaders(false);
    firstAlternative->Write(output, boundary, true);
  }
  output += "\r\n--" + boundary + "\r\n";
  if (secondAlternative) secondAlternative->Write(output, boundary, true);
  output += "\r\n--" + boundary + "--\r\n";
}
