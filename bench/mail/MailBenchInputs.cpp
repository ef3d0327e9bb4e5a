// See MailBenchInputs.h.
#include "MailBenchInputs.h"

#include <random>

#include "mail/CMailMessage.h"
#include "mail/CMimeMultipart.h"

// A seeded mt19937 gives the same bytes for the same seed in every run. Each byte takes the low 8
// bits of one draw.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

std::string ComposeMail(std::size_t attachmentSize, unsigned seed) {
  CMailMessage m;
  m.fromName = "Anna";
  m.fromAddress = "anna@example.org";
  m.subject = "Bericht";
  m.recipients.push_back({CMailAddress::kTo, "Fax", "0301234@fax"});
  auto root = std::make_unique<CMimeMultipart>();
  root->boundary = "----_=_NextPart_1234_5678_9abcdef0.1234";
  // rootPart keeps a raw pointer before root is moved into m. The multipart itself does not move,
  // so the pointer still reaches it for adding children.
  CMimePart* rootPart = root.get();
  m.root = std::move(root);
  m.SetText("Hallo,\r\nanbei der Bericht.\r\n")->Encode();
  m.AttachTextPart(rootPart);
  auto pdf = std::make_unique<CMimePart>();
  pdf->type = "application";
  pdf->subtype = "pdf";
  pdf->name = "bericht.pdf";
  pdf->disposition = "attachment";
  pdf->transferEncoding = "base64";
  pdf->body.SetBinary(RandomBytes(attachmentSize, seed));
  pdf->Encode();
  rootPart->children.push_back(std::move(pdf));
  return std::string(m.Compose());
}

const std::string& LargeMail() {
  // 20u << 20 is 20,971,520 bytes. The static is built on the first call only.
  static const std::string mail = ComposeMail(20u << 20, 1);
  return mail;
}

const std::vector<std::string>& SmallMails() {
  static const std::vector<std::string> mails = [] {
    std::vector<std::string> out;
    // Seeds 0 to 9,999 give each small mail different attachment bytes.
    for (unsigned i = 0; i < 10000; ++i) out.push_back(ComposeMail(2500, i));
    return out;
  }();
  return mails;
}

std::size_t TotalSize(const std::vector<std::string>& mails) {
  std::size_t bytes = 0;
  for (const auto& m : mails) bytes += m.size();
  return bytes;
}
