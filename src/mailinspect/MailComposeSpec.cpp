// See MailComposeSpec.h.
#include "mailinspect/MailComposeSpec.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "mail/CMailMessage.h"
#include "mail/CMimeMultipart.h"
#include "mail/MimeIds.h"

std::string Latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += code < 256 ? static_cast<char>(code) : '?';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool ComposeFromSpec(std::string_view specText, const AttachmentReader& read, std::string& mail, std::string& error) {
  try {
    nlohmann::json spec = nlohmann::json::parse(specText);
    CMailMessage message;
    message.fromName = Latin1(spec.value("/from/name"_json_pointer, std::string()));
    message.fromAddress = Latin1(spec.value("/from/address"_json_pointer, std::string()));
    message.subject = Latin1(spec.value("subject", std::string()));
    for (const auto& to : spec.value("to", nlohmann::json::array()))
      message.recipients.push_back(
          {CMailAddress::kTo, Latin1(to.value("name", std::string())), Latin1(to.value("address", std::string()))});
    auto root = std::make_unique<CMimeMultipart>();
    root->boundary = MakeBoundary();
    CMimePart* rootPart = root.get();
    message.root = std::move(root);
    message.SetText(Latin1(spec.value("text", std::string())))->Encode();
    message.AttachTextPart(rootPart);
    for (const auto& a : spec.value("attachments", nlohmann::json::array())) {
      std::string type = a.value("type", std::string("application/octet-stream"));
      auto part = std::make_unique<CMimePart>();
      part->type = type.substr(0, type.find('/'));
      part->subtype = type.find('/') == std::string::npos ? "octet-stream" : type.substr(type.find('/') + 1);
      part->name = Latin1(a.value("name", std::string()));
      part->disposition = "attachment";
      part->transferEncoding = "base64";
      std::string data;
      std::string file = a.value("file", std::string());
      if (std::error_code failure = read(file, data)) {
        error = file + ": " + failure.message();
        return false;
      }
      part->body.SetBinary(std::move(data));
      part->Encode();
      rootPart->children.push_back(std::move(part));
    }
    mail.assign(message.Compose());
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}
