// The SMTP server's numeric replies: one fixed text per code.
#pragma once

#include <string>

// The table text for `code`, or "Unknown".
const char* SmtpReplyText(int code);
// "<code> <text>\r\n"; a non-empty `domain` takes the place of "<domain>".
std::string FormatSmtpReply(int code, const std::string& domain = {});
