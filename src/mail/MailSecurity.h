// Header-only so the settings check can use it without the mail library.
// How a connection to an external mail server is protected, as the settings
// POP3Security and SMTPSecurity name it: "none", "starttls" or "tls"; empty
// takes the mode the port is known for.
#pragma once

#include <strings.h>

#include <string>

enum class MailSecurity { kNone, kStartTls, kTls };

// False when `text` is none of the names (or empty).
inline bool ParseMailSecurity(const std::string& text, MailSecurity& mode);
// 995 TLS, 110 STLS, others none.
inline MailSecurity Pop3SecurityForPort(int port);
// 465 TLS, 587 STARTTLS, others none.
inline MailSecurity SmtpSecurityForPort(int port);
// The setting's mode, or the port's when the setting is empty or unknown.
inline MailSecurity ChosenMailSecurity(const std::string& setting, MailSecurity forPort);

inline bool ParseMailSecurity(const std::string& text, MailSecurity& mode) {
  if (strcasecmp(text.c_str(), "none") == 0) {
    mode = MailSecurity::kNone;
  } else if (strcasecmp(text.c_str(), "starttls") == 0) {
    mode = MailSecurity::kStartTls;
  } else if (strcasecmp(text.c_str(), "tls") == 0) {
    mode = MailSecurity::kTls;
  } else {
    return false;
  }
  return true;
}

inline MailSecurity Pop3SecurityForPort(int port) {
  if (port == 995) return MailSecurity::kTls;
  if (port == 110 || port == 0) return MailSecurity::kStartTls;
  return MailSecurity::kNone;
}

inline MailSecurity SmtpSecurityForPort(int port) {
  if (port == 465) return MailSecurity::kTls;
  if (port == 587) return MailSecurity::kStartTls;
  return MailSecurity::kNone;
}

inline MailSecurity ChosenMailSecurity(const std::string& setting, MailSecurity forPort) {
  MailSecurity mode = forPort;
  return ParseMailSecurity(setting, mode) ? mode : forPort;
}
