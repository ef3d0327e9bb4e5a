// Splits a To or Cc header value into recipients: "display name" <address>
// pairs separated by commas, or a plain comma-separated address list.
#include "mail/CMailMessage.h"
#include "mail/HeaderWords.h"
#include "mail/MailText.h"

void SplitRecipientList(std::string_view value, int32_t kind, std::vector<CMailAddress>& out) {
  CMailAddress entry;
  entry.kind = kind;
  bool structured = false;
  std::size_t i = 0;
  const std::size_t n = value.size();
  while (i < n) {
    char c = value[i];
    if (c == '"') {
      structured = true;
      std::size_t end = value.find('"', i + 1);
      if (end == std::string_view::npos) end = n;
      entry.displayName.assign(value.substr(i + 1, end - i - 1));
      DecodeHeaderWords(entry.displayName);
      i = end + 1;
    } else if (c == '<') {
      structured = true;
      std::size_t end = value.find('>', i + 1);
      if (end == std::string_view::npos) end = n;
      entry.address.assign(value.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == ',') {
      out.push_back(entry);
      entry = CMailAddress{};
      entry.kind = kind;
      ++i;
    } else {
      ++i;
    }
  }
  if (!entry.displayName.empty() || !entry.address.empty()) out.push_back(entry);
  if (structured) return;
  // A plain list: each comma-separated piece is one more address.
  std::size_t start = 0;
  while (start <= n) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = n;
    CMailAddress plain;
    plain.kind = kind;
    plain.address.assign(mailtext::Trim(value.substr(start, comma - start)));
    out.push_back(std::move(plain));
    start = comma + 1;
  }
}
