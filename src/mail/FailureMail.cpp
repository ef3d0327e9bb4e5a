// A small multipart/mixed composition for failure mails (RFC 2046 5.1,
// RFC 2046 5.2.1 for the attached message, RFC 3834 for Auto-Submitted).
#include "mail/FailureMail.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string_view>

#include "mail/Base64.h"
#include "mail/SendSmtpTexts.h"
#include "mail/TransferCodecs.h"
#include "platform/sys/ComputerName.h"

namespace {

// RFC 2045 caps an encoded line at 76 characters before its CR LF, so a long line is cut at 75 and
// ends in a soft-break "=".
constexpr std::size_t kQpLineLimit = 76;

// Formats one 64-bit draw as exactly 16 lower-case hex digits; the 17th byte holds the terminator.
// The same generator feeds both the boundary and the Message-ID.
std::string RandomHex(std::mt19937_64& random) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// Renders `now` in local time with its numeric UTC offset (%z), in the RFC 5322 Date form.
std::string DateHeader(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

// CR and LF count as non-ASCII here, so a value holding a line break is encoded instead of
// splitting the header.
bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n') return false;
  return true;
}

// RFC 2047 "B" words of at most 75 characters, split between UTF-8 sequences.
std::string EncodedWords(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    // 45 bytes give 60 Base64 characters; with "=?utf-8?B?" (10) and "?=" (2) that is 72, under
    // the 75 limit.
    std::size_t take = std::min<std::size_t>(text.size(), 45);
    while (take < text.size() && take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
    // Adjacent words are folded onto continuation lines, CR LF plus a space.
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?B?" + Base64Encode(text.substr(0, take)) + "?=";
    text.remove_prefix(take);
  }
  return out;
}

std::string HeaderText(std::string_view text) { return IsAscii(text) ? std::string(text) : EncodedWords(text); }

// A display name as a quoted-string (RFC 5322 3.2.4), or encoded words.
std::string DisplayName(std::string_view name) {
  if (!IsAscii(name)) return EncodedWords(name);
  // Example: Ann "A" becomes "Ann \"A\"", with quotes and backslashes escaped.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Quoted-printable (RFC 2045 6.7) with soft breaks keeping lines to 76.
std::string QuotedPrintableBody(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Resumes after the LF. A text ending in LF therefore adds no extra empty line.
    start = end + 1;
    // A CR LF pair is treated as one line end, so the CR is dropped before encoding.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string encoded;
    // A bare CR (from a peer's reply) is no line end in a mail body.
    for (const char c : QuotedPrintableEncode(line, false))
      encoded += c == '\r' ? QuotedPrintableEscape('\r') : std::string(1, c);
    // Trailing white space would be lost in transit (rule 3).
    if (!encoded.empty() && (encoded.back() == ' ' || encoded.back() == '\t')) {
      const char last = encoded.back();
      encoded.pop_back();
      encoded += QuotedPrintableEscape(static_cast<unsigned char>(last));
    }
    while (encoded.size() > kQpLineLimit) {
      // 75 characters plus "=" make 76. If an escape starts at index 74 or 73 it would straddle
      // the cut, so the cut moves to its "=".
      std::size_t cut = kQpLineLimit - 1;
      // Never split an "=XX" escape.
      if (encoded[cut - 1] == '=') cut -= 1;
      else if (encoded[cut - 2] == '=') cut -= 2;
      out += encoded.substr(0, cut) + "=\r\n";
      encoded.erase(0, cut);
    }
    out += encoded + "\r\n";
  }
  return out;
}

std::string BodyText(const FailureMailInput& input) {
  std::string text = input.failureText + "\n";
  if (!input.failedRecipients.empty()) {
    text += "\n" + FindMailText("smtp.failedRecipients", input.language) + "\n";
    for (const std::string& r : input.failedRecipients) {
      const std::size_t at = r.find('@');
      text += "  " + r.substr(0, r.find(':', at == std::string::npos ? 0 : at)) + "\n";
    }
  }
  text += "\n" + FindMailText("smtp.originalAttached", input.language) + "\n";
  return text;
}

bool IsHostName(const std::string& name) {
  // 253 is the longest domain name. Leading, trailing or doubled dots would leave an empty label.
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string::npos)
    return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string FailureMailHost(const std::string& preferred) {
  if (IsHostName(preferred)) return preferred;
  if (const std::string computer = sys::ComputerName(); IsHostName(computer)) return computer;
  return "localhost";
}

std::string ComposeFailureMail(const FailureMailInput& input) {
  // Mixing in `now` varies the seed even if random_device repeats.
  std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(input.now));
  std::string boundary;
  do {
    boundary = "----=_Failure_" + RandomHex(random);
  } while (input.originalText.find(boundary) != std::string::npos);
  const std::string admin = FormatSendSmtpText(SendSmtpText::kSysAdmin, {}, input.language);
  const std::string host = FailureMailHost(input.hostName);
  std::string mail;
  mail += "From: " + DisplayName(admin) + " <MAILER-DAEMON@" + host + ">\r\n";
  mail += "To: <" + input.recipient + ">\r\n";
  mail += "Subject: " + HeaderText(FormatSendSmtpText(SendSmtpText::kErrSend, {}, input.language)) + "\r\n";
  mail += "Date: " + DateHeader(input.now) + "\r\n";
  mail += "Message-ID: <" + RandomHex(random) + "@" + host + ">\r\n";
  // Keeps vacation responders and the like from answering (RFC 3834 5).
  mail += "Auto-Submitted: auto-replied\r\n";
  mail += "MIME-Version: 1.0\r\n";
  mail += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
  // The empty line ends the top-level headers; each part below has its own header block and empty
  // line.
  mail += "\r\n";
  mail += "--" + boundary + "\r\n";
  mail += "Content-Type: text/plain; charset=utf-8\r\n";
  mail += "Content-Transfer-Encoding: quoted-printable\r\n";
  mail += "\r\n";
  mail += QuotedPrintableBody(BodyText(input));
  mail += "--" + boundary + "\r\n";
  mail += "Content-Type: message/rfc822\r\n";
  mail += "\r\n";
  mail += input.originalText;
  // The closing delimiter must start a line, so CR LF is added when the original lacks a final
  // newline. An empty original gets one empty line.
  if (input.originalText.empty() || input.originalText.back() != '\n') mail += "\r\n";
  // The trailing "--" marks the last part.
  mail += "--" + boundary + "--\r\n";
  return mail;
}
