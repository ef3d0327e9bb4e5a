// A message/rfc822 part: a whole mail inside a mail, parsed into its own
// CMailMessage, or written from ready text or from that message.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mail/CMimePart.h"

class CMailMessage;

class CMimeMessagePart : public CMimePart {
 public:
  CMimeMessagePart();
  ~CMimeMessagePart() override;

  // Base64 bodies are decoded first; the text is then parsed in full.
  void ReadBody(std::string_view text, int depth) override;
  void Write(std::string& output, std::string_view parentBoundary, bool withHeaders) const override;

  std::unique_ptr<CMailMessage> embedded;
  // Ready text written instead of composing `embedded` (a failed mail kept as it was).
  std::optional<std::string> embeddedText;
};
