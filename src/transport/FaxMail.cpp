// The second part is typed application/octet-stream; the gateway knows it
// by its name "message.msg".
#include "transport/FaxMail.h"

#include <memory>

#include "mail/CMailMessage.h"
#include "mail/CMimeMultipart.h"
#include "mail/MailVariant.h"
#include "mail/MimeIds.h"

namespace pelltrans {

std::string FaxRecipientHeader(const std::string& address, const std::string& faxMailbox) {
  const auto at = address.find('@');
  if (at == std::string::npos) return address;
  const auto mailboxAt = faxMailbox.rfind('@');
  const std::string domain = mailboxAt == std::string::npos ? "localhost" : faxMailbox.substr(mailboxAt + 1);
  return address.substr(at + 1) + "@" + domain;
}

std::string ComposeFaxMail(const FaxMailInput& input) {
  // The variant object lives until the end of the function, so Compose below runs under the
  // transport variant.
  ScopedMailVariant variant(MailVariant::Transport);
  CMailMessage mail;
  mail.fromName = input.userName;
  mail.fromAddress = input.replyAddress;
  mail.subject = input.subject;
  // The only To recipient is the fax mailbox, whose address also serves as its display name.
  mail.recipients.push_back({CMailAddress::kTo, input.faxMailbox, input.faxMailbox});
  // Each fax number becomes its own header line, in input order.
  for (const std::string& number : input.faxRecipients) mail.headers.push_back({"X-Faxrecip", number});
  auto root = std::make_unique<CMimeMultipart>();
  root->boundary = MakeBoundary();
  root->writeOpening = false;  // the top-level writer puts the first delimiter
  auto text = std::make_unique<CMimePart>();
  text->type = "text";
  text->subtype = "plain";
  text->charset = "Windows-1252";
  // 8bit lets the bytes above 127 of the Windows-1252 text pass unchanged.
  text->transferEncoding = "8bit";
  text->body.SetText(input.bodyText);
  text->Encode();
  root->children.push_back(std::move(text));
  auto msg = std::make_unique<CMimePart>();
  msg->type = "application";
  msg->subtype = "octet-stream";
  msg->name = "message.msg";
  // The .msg bytes are arbitrary binary data, so they are carried as base64.
  msg->transferEncoding = "base64";
  msg->disposition = "attachment";
  msg->description = "Encoded Outlook Messsage";
  msg->contentId = "oldata";
  msg->body.SetBinary(input.msgFile);
  msg->Encode();
  root->children.push_back(std::move(msg));
  mail.root = std::move(root);
  // Both parts are encoded before the message is composed.
  return std::string(mail.Compose());
}

}  // namespace pelltrans
