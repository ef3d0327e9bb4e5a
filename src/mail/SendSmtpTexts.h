// The SMTP client's user-visible texts (string table entries). The texts are
// those of resources/texts/<language>.json under the entry's key; the language
// follows the locale, as the gateway's other texts do.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

enum class SendSmtpText {
  kErrSend,       // IDS_SENDSMTP_ERRSEND: subject of the failure mail
  kErrorConnect,  // IDS_SENDSMTP_ERRORCONNECT: server name
  kSysAdmin,      // IDS_SENDSMTP_SYSADMIN: sender name of the failure mail
  kSysError1,     // IDS_SENDSMTP_SYSERROR1: errorText, system error text
  kSysError2,     // IDS_SENDSMTP_SYSERROR2: system error text
  kSysError3,     // IDS_SENDSMTP_SYSERROR3: the server's reply
  kErrDns,        // IDS_SENDSMTP_ERRDNS: the domain
};

// Every entry, in table order.
const std::vector<SendSmtpText>& AllSendSmtpTexts();
// Resource ids of the gateway's and the transport's string tables.
int SendSmtpTextId(SendSmtpText text, bool transport);
const char* SendSmtpTextKey(SendSmtpText text);

// The language of the first set of LC_ALL, LC_MESSAGES and LANG ("de_DE.UTF-8"
// -> "de") when there is a table for it, else "en".
std::string SendSmtpLanguage();

// The UTF-8 text of `key` in `language`; the English text when that table
// lacks it; empty when no table has it.
std::string FindMailText(std::string_view key, std::string_view language);

// The text of `key` with each "%s" replaced by the next argument (blanks and
// line ends at its ends cut; an empty one reads "none given"). Without a text
// the key stands in, followed by ": " and the non-empty arguments joined by
// " - ", so the reason still shows.
std::string FormatMailText(std::string_view key, const std::vector<std::string>& arguments,
                           std::string_view language);

// FormatMailText of the entry's key; an empty language means SendSmtpLanguage().
std::string FormatSendSmtpText(SendSmtpText text, std::initializer_list<std::string> arguments = {},
                               std::string_view language = {});
