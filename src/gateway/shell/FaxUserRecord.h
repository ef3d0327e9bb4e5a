// One fax user: who may fax by mail, which MSN's received faxes they get, and
// their POP3/SMTP login. Stored as one colon-separated text per user.
#pragma once

#include <cstdint>
#include <string>

struct FaxUserRecord {
  std::string email;       // the user's e-mail address
  std::string msn;         // fax number whose received faxes go to this user
  std::string frontPage;   // default cover page name
  std::string alias;       // login name for POP3 and SMTP authentication
  std::string password;
  int32_t viaExternalServer = 0;  // send this user's mails through the external SMTP account

  // "%s:%s:%s:%s:%s:%d" of the fields in order; an empty text is written as a
  // single blank so that no two colons meet.
  std::string ToText() const;

  // Splits at ':' (runs of colons count as one), trims blanks from both ends
  // of each piece, takes pieces 1-5 as the texts and piece 6 as a decimal
  // integer. Missing pieces stay empty / 0.
  static FaxUserRecord FromText(const std::string& text);

  // Why this record would not survive ToText/FromText unchanged (a ':' or a
  // line break or NUL inside a field, or blanks at either end), naming the
  // field; empty when it is fine. Editors refuse such records.
  std::string Problem() const;

  bool operator==(const FaxUserRecord&) const = default;
};
