// A small multipart/mixed composition for failure mails (RFC 2046 5.1,
// RFC 2046 5.2.1 for the attached message).
#include "mail/FailureMail.h"

#include <cstdio>
#include <random>

#include "mail/SendSmtpTexts.h"
#include "platform/sys/ComputerName.h"

namespace {

std::string RandomHex(std::mt19937_64& random) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

std::string DateHeader(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

}  // namespace

std::string ComposeFailureMail(const std::string& recipient, const std::string& failureText,
                               const std::string& originalText, std::time_t now) {
  std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(now));
  std::string boundary;
  do {
    boundary = "----=_Failure_" + RandomHex(random);
  } while (originalText.find(boundary) != std::string::npos);
  const std::string admin = FormatSendSmtpText(SendSmtpText::kSysAdmin);
  std::string mail;
  mail += "From: \"" + admin + "\" <" + admin + ">\r\n";
  mail += "To: <" + recipient + ">\r\n";
  mail += "Subject: " + FormatSendSmtpText(SendSmtpText::kErrSend) + "\r\n";
  mail += "Date: " + DateHeader(now) + "\r\n";
  mail += "Message-ID: <" + RandomHex(random) + "@" + sys::ComputerName() + ">\r\n";
  mail += "MIME-Version: 1.0\r\n";
  mail += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
  mail += "\r\n";
  mail += "--" + boundary + "\r\n";
  mail += "Content-Type: text/plain; charset=iso-8859-1\r\n";
  mail += "Content-Transfer-Encoding: 8bit\r\n";
  mail += "\r\n";
  mail += failureText + "\r\n";
  mail += "--" + boundary + "\r\n";
  mail += "Content-Type: message/rfc822\r\n";
  mail += "\r\n";
  mail += originalText;
  if (originalText.empty() || originalText.back() != '\n') mail += "\r\n";
  mail += "--" + boundary + "--\r\n";
  return mail;
}
