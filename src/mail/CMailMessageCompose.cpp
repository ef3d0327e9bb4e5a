// Writing a mail: the top-level header block, the root part, and the
// standard text part that builders hang into their tree.
#include "mail/CMailMessage.h"
#include "mail/HeaderWords.h"
#include "mail/MailDate.h"
#include "mail/MailVariant.h"
#include "platform/sys/Clock.h"

namespace {

constexpr std::size_t kBufferStep = 10240;

std::string FormatAddress(const std::string& displayName, const std::string& address) {
  if (displayName.empty()) return "<" + address + ">\r\n";
  return "\"" + displayName + "\" <" + address + ">\r\n";
}

}  // namespace

std::string CMailMessage::FormatMessageHeaders() const {
  const bool transport = CurrentMailVariant() == MailVariant::Transport;
  std::string out = "From: " + FormatAddress(fromName, fromAddress);
  // All recipients on one To line, each further one on a tab continuation.
  for (std::size_t i = 0; i < recipients.size(); ++i)
    out += (i == 0 ? "To:" : "\t") + FormatAddress(recipients[i].displayName, recipients[i].address);
  out += "Subject: " + EncodeHeaderText(subject) + "\r\n";
  // The current time in UTC, so that the "GMT" the date line carries is true.
  out += "Date: " + FormatMailDate(sys::FileTimeNow()) + "\r\n";
  out += "Mime-Version: 1.0\r\n";
  if (root) {
    if (root->type != "multipart") {
      out += "Content-Type: text/plain\r\n";
    } else {
      out += "Content-Type: " + root->type + "/" + root->subtype + ";\r\n";
      if (!root->relatedSubtype.empty()) out += "\ttype=" + root->relatedType + "/" + root->relatedSubtype + ";\r\n";
      out += "\tboundary=\"" + root->boundary + "\"\r\n";
    }
  }
  out += "X-Priority: 3 (Normal)\r\n";
  out += "X-MS-Mail-Priority: Normal\r\n";
  out += transport ? "X-Mailer: Brimvale\r\n" : "X-Mailer: DORVEX Zavozered beta 0.9 based on tessa\r\n";
  out += "Importance: Normal\r\n";
  if (transport)
    for (const CMailHeader& header : headers) out += header.name + ": " + header.value + "\r\n";
  out += "\r\n";
  return out;
}

std::string_view CMailMessage::Compose() {
  std::string text = FormatMessageHeaders();
  if (root) root->Write(text, "", false);
  // Sized once: growing the buffer in fixed steps would copy a large mail
  // over and over.
  output.Init(text.size() + 128, kBufferStep);
  output.Append(text);
  return output.View();
}

CMimePart* CMailMessage::SetText(std::string_view text) {
  if (textPart) {
    textPart->body.SetText(std::string(text));
    return textPart;
  }
  detachedTextPart_ = std::make_unique<CMimePart>();
  CMimePart* part = detachedTextPart_.get();
  part->type = "text";
  part->subtype = "plain";
  part->charset = "iso-8859-1";
  part->transferEncoding = "quoted-printable";
  part->message = this;
  part->body.SetText(std::string(text));
  textParts.push_back(part);
  textPart = part;
  return part;
}

void CMailMessage::AttachTextPart(CMimePart* parent) {
  if (!detachedTextPart_) return;
  if (parent) {
    parent->children.push_back(std::move(detachedTextPart_));
  } else {
    root = std::move(detachedTextPart_);
  }
}
