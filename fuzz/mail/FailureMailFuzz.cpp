// A failure mail around a server reply and a failed mail we do not control:
// the mail reads back with its reason intact, and no line of its own part
// is overlong or holds a bare CR or LF.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/CMailMessage.h"
#include "mail/FailureMail.h"
#include "mail/SendSmtpTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reply runs to the first NUL, the failed mail follows it.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string reply(input.substr(0, nul));
  const std::string original(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));

  FailureMailInput mail;
  mail.recipient = "fax@gateway.test";
  mail.failedRecipients = {"a@one.test"};
  mail.failureText = FormatSendSmtpText(SendSmtpText::kSysError3, {reply}, "de");
  mail.originalText = original;
  mail.hostName = "gateway.test";
  mail.language = "de";
  const std::string text = ComposeFailureMail(mail);

  // Up to the attached mail, which is passed on unchanged.
  const std::size_t own = text.find("Content-Type: message/rfc822\r\n");
  if (own == std::string::npos) std::abort();
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos && end < own; start = end + 2) {
    const std::string_view line(text.data() + start, end - start);
    if (line.size() > 78 || line.find_first_of("\r\n") != std::string_view::npos) std::abort();
  }

  CMailMessage parsed;
  parsed.Parse(text);
  if (!parsed.root || parsed.root->children.size() != 2) std::abort();
  const std::string body(parsed.root->children[0]->body.View());
  // Line ends inside the reply come back as CR LF; anything else as it was.
  if (reply.find('\n') == std::string::npos) {
    const std::string reason = mail.failureText;
    if (body.compare(0, reason.size(), reason) != 0) std::abort();
  }
  return 0;
}
