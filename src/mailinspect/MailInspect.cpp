// See MailInspect.h.
#include "mailinspect/MailInspect.h"

#include <openssl/evp.h>

#include <cstdio>

#include "mail/CMailMessage.h"
#include "mail/CMimeMessagePart.h"
#include "mail/MailDate.h"

namespace {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past
// U+10FFFF. The JSON writer throws on anything it would not accept.
bool IsValidUtf8(std::string_view s) {
  // The lead byte fixes how many continuation bytes follow. 0xC0, 0xC1, 0xF5 and above, and a
  // continuation byte found in lead position, all give 0 and fail. A sequence that would run past
  // the end also fails.
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if (extra == 0 || extra >= s.size() - i) return false;
    auto second = static_cast<unsigned char>(s[i + 1]);
    // The second byte's range is narrowed after four lead bytes: after 0xE0 and 0xF0 it excludes
    // overlong forms, after 0xED surrogates, and after 0xF4 values past U+10FFFF. Every later byte
    // must be 10xxxxxx.
    unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += extra + 1;
  }
  return true;
}

// Empty optional fields are left out, while type, subtype, body length and body hash are always
// written. Children are inspected recursively, in order. A part that is a CMimeMessagePart holding
// a message also gets that message under "embedded", through InspectMessage.
nlohmann::json InspectPart(const CMimePart& part) {
  nlohmann::json j;
  j["type"] = JsonText(part.type);
  j["subtype"] = JsonText(part.subtype);
  if (!part.charset.empty()) j["charset"] = JsonText(part.charset);
  if (!part.transferEncoding.empty()) j["transferEncoding"] = JsonText(part.transferEncoding);
  if (!part.name.empty()) j["name"] = JsonText(part.name);
  if (!part.filename.empty()) j["filename"] = JsonText(part.filename);
  if (!part.disposition.empty()) j["disposition"] = JsonText(part.disposition);
  if (!part.contentId.empty()) j["contentId"] = JsonText(part.contentId);
  if (!part.boundary.empty()) j["boundary"] = JsonText(part.boundary);
  j["bodyLength"] = part.body.Length();
  j["bodySha256"] = Sha256Hex(part.body.View());
  nlohmann::json children = nlohmann::json::array();
  for (const auto& child : part.children) children.push_back(InspectPart(*child));
  j["children"] = children;
  if (const auto* embedded = dynamic_cast<const CMimeMessagePart*>(&part); embedded && embedded->embedded)
    j["embedded"] = InspectMessage(*embedded->embedded);
  return j;
}

}  // namespace

// Valid UTF-8 is returned unchanged. Otherwise every byte of the text is read as ISO-8859-1, so
// 0xE9 becomes C3 A9 and the result is always valid UTF-8 for the JSON writer.
std::string JsonText(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Writes two lowercase hex digits per digest byte, so a SHA-256 digest gives 64 characters. byte
// holds the two digits plus snprintf's NUL.
std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// Any recipient kind other than kCc is reported as "to". A date of 0 gives an empty "date",
// headers become [name, value] pairs in their stored order, and a message without a root gets a
// JSON null root.
nlohmann::json InspectMessage(const CMailMessage& message) {
  nlohmann::json j;
  j["from"] = {{"name", JsonText(message.fromName)}, {"address", JsonText(message.fromAddress)}};
  nlohmann::json recipients = nlohmann::json::array();
  for (const CMailAddress& r : message.recipients)
    recipients.push_back({{"kind", r.kind == CMailAddress::kCc ? "cc" : "to"},
                          {"name", JsonText(r.displayName)},
                          {"address", JsonText(r.address)}});
  j["recipients"] = recipients;
  j["subject"] = JsonText(message.subject);
  j["messageId"] = JsonText(message.messageId);
  j["dateText"] = JsonText(message.dateText);
  j["date"] = message.date == 0 ? std::string() : FormatMailDate(message.date);
  j["folderClass"] = JsonText(message.folderClass);
  nlohmann::json headers = nlohmann::json::array();
  for (const CMailHeader& h : message.headers) headers.push_back({JsonText(h.name), JsonText(h.value)});
  j["headers"] = headers;
  j["root"] = message.root ? InspectPart(*message.root) : nlohmann::json();
  return j;
}
