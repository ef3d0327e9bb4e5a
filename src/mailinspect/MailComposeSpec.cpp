// See MailComposeSpec.h.
#include "mailinspect/MailComposeSpec.h"

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "mail/CMailMessage.h"
#include "mail/CMimeMultipart.h"
#include "mail/MimeIds.h"

// Decodes only two-byte UTF-8 sequences. C3 A9 gives (0x03<<6)|0x29 = 0xE9, while a lead byte of
// 0xC4 or above gives a code of 256 or more and so '?'. Other bytes are copied as they are, and so
// is a lead byte at the very end.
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

namespace {

// RFC 2045 5.1: token characters, no blanks, controls or tspecials.
bool IsToken(std::string_view text) {
  // An empty text is no token. "pdf" passes, "x-foo bar" fails on the blank, and "vnd;x" fails on
  // the ';'.
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

// A header text may not hold a line break (it would start a header of its
// own) nor a NUL.
void CheckHeaderText(const std::string& text, const char* what) {
  // The view is built with length 3 because a view made from the literal alone would stop at the
  // NUL and leave it out of the search.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw std::invalid_argument(std::string("line break or NUL in ") + what);
}

// A missing key gives an empty text. A value of another kind makes nlohmann throw, which
// ComposeFromSpec turns into error. The check runs on the converted text.
std::string HeaderText(const nlohmann::json& object, const nlohmann::json::json_pointer& at, const char* what) {
  std::string text = Latin1(object.value(at, std::string()));
  CheckHeaderText(text, what);
  return text;
}

}  // namespace

// Parse errors, wrong value kinds and every check below throw and end in the catch, with e.what()
// as error. Only an unreadable file returns false directly, and mail is set only on success.
bool ComposeFromSpec(std::string_view specText, const AttachmentReader& read, std::string& mail, std::string& error) {
  try {
    nlohmann::json spec = nlohmann::json::parse(specText);
    CMailMessage message;
    using Pointer = nlohmann::json::json_pointer;
    message.fromName = HeaderText(spec, Pointer("/from/name"), "from name");
    message.fromAddress = HeaderText(spec, Pointer("/from/address"), "from address");
    message.subject = HeaderText(spec, Pointer("/subject"), "subject");
    // A missing "to" gives a message with no recipients; each listed one becomes a To recipient.
    for (const auto& to : spec.value("to", nlohmann::json::array()))
      message.recipients.push_back({CMailAddress::kTo, HeaderText(to, Pointer("/name"), "recipient name"),
                                    HeaderText(to, Pointer("/address"), "recipient address")});
    auto root = std::make_unique<CMimeMultipart>();
    root->boundary = MakeBoundary();
    root->writeOpening = false;  // the top-level writer puts the first delimiter
    // The raw pointer is taken before the part moves into message.root, which then owns it, so the
    // pointer stays valid while message lives.
    CMimePart* rootPart = root.get();
    message.root = std::move(root);
    message.SetText(Latin1(spec.value("text", std::string())))->Encode();
    message.AttachTextPart(rootPart);
    for (const auto& a : spec.value("attachments", nlohmann::json::array())) {
      std::string type = a.value("type", std::string("application/octet-stream"));
      auto part = std::make_unique<CMimePart>();
      // "image/png" gives image and png; "pdf" without a slash gives pdf and octet-stream; "text/"
      // leaves an empty subtype and is refused.
      part->type = type.substr(0, type.find('/'));
      part->subtype = type.find('/') == std::string::npos ? "octet-stream" : type.substr(type.find('/') + 1);
      if (!IsToken(part->type) || !IsToken(part->subtype))
        throw std::invalid_argument("attachment type \"" + type + "\" is not type/subtype");
      part->name = HeaderText(a, Pointer("/name"), "attachment name");
      part->disposition = "attachment";
      part->transferEncoding = "base64";
      std::string data;
      // Without a "file" key, the reader is asked for an empty name.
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
