// Writing a leaf part as MIME text: its header block, its (already encoded)
// body, the parts hung below it and an optional closing delimiter.
#include "mail/CMimePart.h"
#include "mail/MailText.h"
#include "mail/TransferCodecs.h"

namespace {

// A parameter value inside quotes: "\\" and "\"" as quoted-pairs (RFC 2045
// 5.1), so a name holding either reads back as written.
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string CMimePart::FormatLeafHeaders(bool withHeaders, bool withBoundary) const {
  std::string out;
  if (!withHeaders) {
    if (!boundary.empty()) out += "--" + boundary + "\r\n";
    return out;
  }
  out += "Content-Type: " + type + "/" + subtype;
  if (!charset.empty()) out += ";\r\n\tcharset=\"" + charset + "\"";
  if (withBoundary && !boundary.empty()) out += ";\r\n\tboundary=\"" + boundary + "\"";
  if (!name.empty()) out += ";\r\n\tname=" + Quoted(name);
  out += "\r\n";
  if (!transferEncoding.empty()) out += "Content-Transfer-Encoding: " + transferEncoding + "\r\n";
  if (!disposition.empty()) {
    out += "Content-Disposition: " + disposition;
    if (!name.empty()) out += "; filename=" + Quoted(name);
    out += "\r\n";
  }
  if (!description.empty()) out += "Content-Description: " + description + "\r\n";
  if (!location.empty()) {
    out += "Content-Location: ";
    out += mailtext::HasHighByte(location) ? QuotedPrintableEncode(location, true) : location;
    out += "\r\n";
  }
  if (!contentId.empty()) out += "Content-ID: <" + contentId + ">\r\n";
  out += "\r\n";
  return out;
}

std::string CMimePart::FormatHeaders(bool withHeaders) const { return FormatLeafHeaders(withHeaders, true); }

void CMimePart::Write(std::string& output, std::string_view parentBoundary, bool withHeaders) const {
  output += FormatHeaders(withHeaders);
  // The whole body, also past a zero byte: its length is always known here.
  output += body.View();
  for (const auto& child : children) child->Write(output, parentBoundary, true);
  if (!closingBoundary.empty()) {
    output += "--";
    output += closingBoundary;
    output += "--\r\n";
  }
}
