// See VOdediVuraza.h.
#include "gateway/import/VOdediVuraza.h"

#include <cstdio>
#include <filesystem>

#include "gateway/dispatch/SafeFileName.h"
#include "gateway/shell/GatewaySettings.h"
#include "mail/CMailMessage.h"
#include "mail/CSendSMTP.h"
#include "mail/CreatePartForType.h"
#include "mail/MailSpoolerSettings.h"
#include "mail/MimeIds.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "platform/sys/TempNames.h"
#include "trace/TraceLine.h"

namespace {

// Cuts spaces only, unlike TrimBoth, so tabs at the ends of an alias stay.
std::string Trim(const std::string& text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string FileNamePart(const std::string& path) {
  // Only '/' counts as a separator; a path without one is returned whole.
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

VOdediVuraza::VOdediVuraza(GatewaySettings& settings, dispatch::UserMessages messages)
    : settings_(settings), messages_(std::move(messages)) {}

std::string VOdediVuraza::ExpandTemplate(std::string_view templateText, const JournalFieldLookup& record) {
  std::string out;
  for (std::size_t pos = 0; pos < templateText.size();) {
    char c = templateText[pos++];
    if (c != '#') {
      out.push_back(c);
      continue;
    }
    // For "Pages: #PAGES#." with PAGES giving "3", the result is "Pages: 3.". "##" looks up an
    // empty name, and with no lookup every placeholder simply vanishes.
    std::size_t close = templateText.find('#', pos);
    std::string_view name = templateText.substr(pos, close == std::string_view::npos ? std::string_view::npos : close - pos);
    if (record) out += record(name);
    pos = close == std::string_view::npos ? templateText.size() : close + 1;
  }
  return out;
}

std::string VOdediVuraza::ComposeNotification(const std::string& templateText, const JournalFieldLookup& record,
                                              const std::vector<std::string>& attachments,
                                              const std::string& recipient, const std::string& faxDetails) const {
  std::string expanded = ExpandTemplate(templateText, record);
  std::string subject, body = expanded;
  // The subject is the text before the first CR, and the body starts two characters after it,
  // taking them as CRLF. For example, "Hi\r\nText" gives subject "Hi" and body "Text". Without any
  // CR the subject stays empty and all the text is the body.
  if (auto cr = expanded.find('\r'); cr != std::string::npos) {
    subject = expanded.substr(0, cr);
    body = cr + 2 <= expanded.size() ? expanded.substr(cr + 2) : std::string();
  }

  CMailMessage mail;
  mail.fromAddress = settings_.smtpSender.Get();
  mail.fromName = settings_.smtpSenderName.Get();
  mail.subject = subject;
  mail.recipients.push_back({CMailAddress::kTo, "", recipient});
  // The root is multipart/mixed with a fresh boundary. The text part comes first, then one base64
  // part for each attachment.
  mail.root = CreatePartForType("multipart", "mixed");
  mail.root->type = "multipart";
  mail.root->subtype = "mixed";
  mail.root->boundary = MakeBoundary();
  mail.root->writeOpening = false;  // the top-level writer puts the first delimiter
  // The details are added before SetText, so they land in the same text part as the template's
  // body.
  if (!faxDetails.empty()) body += "\r\n\r\n" + faxDetails;
  CMimePart* text = mail.SetText(body);
  text->charset = "iso-8859-1";
  text->transferEncoding = "8bit";
  mail.AttachTextPart(mail.root.get());
  for (const std::string& path : attachments) {
    std::string content;
    if (sys::ReadWholeFile(path, content)) continue;  // unreadable attachments are left out
    auto part = CreatePartForType("application", "octet-stream");
    part->type = "application";
    part->subtype = "octet-stream";
    part->transferEncoding = "base64";
    part->disposition = "attachment";
    // Only the last path piece names the attachment, so the directory is not sent along.
    part->filename = FileNamePart(path);
    part->name = part->filename;
    part->body.SetBinary(std::move(content));
    part->Encode();  // the writer copies bodies as they stand
    part->message = &mail;
    mail.root->children.push_back(std::move(part));
  }
  return std::string(mail.Compose());
}

bool VOdediVuraza::SendMail(const std::string& templateText, const JournalFieldLookup& record,
                            const std::vector<std::string>& attachments, const std::string& recipient,
                            const std::string& faxDetails) {
  try {
    std::string mailText = ComposeNotification(templateText, record, attachments, recipient, faxDetails);
    std::string mailbox;
    bool external = false;
    // The alias is trimmed of spaces before it becomes a directory name, and the first matching
    // user decides both mailbox and route.
    for (const FaxUserRecord& user : settings_.FaxUserRecords()) {
      if (user.email == recipient) {
        mailbox = Trim(user.alias);
        external = user.viaExternalServer != 0;
        break;
      }
    }
    if (external) {
      messages_.Activity("Sending mail extern");
      // A failed attempt is in the outgoing spool for its retries.
      if (!DeliverExternally(recipient, mailText)) messages_.Activity("Error sending mail");
      // External delivery counts as handed over even when the attempt failed.
      return true;
    }
    messages_.Activity("Sending mail intern");
    return DeliverLocally(mailbox, mailText);
  } catch (const std::exception& e) {
    messages_.Activity("Crash in VOdediVuraza::SendMail");
    messages_.Notice("Crash in VOdediVuraza::SendMail");
    TraceLine("Crash in VOdediVuraza::SendMail: %s", e.what());
  }
  return false;
}

bool VOdediVuraza::DeliverLocally(const std::string& mailbox, const std::string& mailText) {
  // This is cleared first, so after any failure LastDeliveredFile is empty.
  lastDelivered_.clear();
  std::string directory = sys::JoinPath(settings_.spoolDirectory.Get(), "Outgoing");
  // An alias is a directory name: never let it point elsewhere.
  if (!mailbox.empty()) directory = sys::JoinPath(directory, SafeFileNamePiece(mailbox));
  if (!sys::EnsureDirectory(directory)) {
    messages_.Activity("Error sending mail");
    return false;
  }
  // The platform's unique ".tmp" name reserves the base; the mail itself is the ".eml" beside it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // An empty name means no reservation could be made, which ends the attempts.
    std::string reserved = sys::CreateUniqueFile(directory, "fax_", ".tmp");
    if (reserved.empty()) break;
    // The last four characters, ".tmp", are swapped, so fax_x.tmp reserves fax_x.eml.
    std::string target = reserved.substr(0, reserved.size() - 4) + ".eml";
    std::error_code ec;
    bool taken = std::filesystem::exists(target, ec);
    bool written = !taken && !sys::WriteFileAtomically(target, mailText);
    // The reservation is removed on every path. An existing .eml means another try with a new
    // name, up to 100 tries, while a failed write ends the loop.
    std::filesystem::remove(reserved, ec);
    if (taken) continue;
    if (!written) break;
    lastDelivered_ = target;
    return true;
  }
  messages_.Activity("Error sending mail");
  return false;
}

bool VOdediVuraza::DeliverExternally(const std::string& recipient, const std::string& mailText) {
  // A failed delivery is reported and then handled like any other outgoing
  // mail: retried from the spool on the schedule, or answered with a failure
  // mail. Dropping it would lose a received fax's notification on the first
  // short outage of the mail server.
  struct ReportingSender : CSendSMTP {
    // This is set by any error the client reports, so a Send that returns true after an error
    // still counts as failed.
    bool failed = false;
    bool OnError(int type, const std::string& destination) override {
      failed = true;
      return CSendSMTP::OnError(type, destination);
    }
  } client;
  client.smarthost = settings_.smtpServer.Get();
  // The port is read before the security is chosen, since SmtpSecurityForPort takes it.
  client.port = static_cast<uint16_t>(settings_.portSmtp.load());
  client.security = ChosenMailSecurity(settings_.smtpSecurity.Get(), SmtpSecurityForPort(client.port));
  client.caFile = settings_.mailCaFile.Get();
  client.onTlsFailure = messages_.activity;
  client.heloName = MailSpoolerSettings::Instance().Values().serverName;
  client.sender = settings_.smtpEmail.Get();
  client.recipients = {recipient};
  client.text = mailText;
  // Authentication is always on, using the stored account name and password.
  client.useAuth = true;
  client.authUser = settings_.smtpUsername.Get();
  client.authPassword = settings_.smtpPassword.Get();
  bool sent = client.Send();
  return sent && !client.failed;
}
