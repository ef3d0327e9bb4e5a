// The SMTP client's user-visible texts (string table entries). Each entry's
// text is its key; the arguments follow it so a failure mail still says why.
#pragma once

#include <initializer_list>
#include <string>

enum class SendSmtpText {
  kErrSend,       // IDS_SENDSMTP_ERRSEND: subject of the failure mail
  kErrorConnect,  // IDS_SENDSMTP_ERRORCONNECT: server name
  kSysAdmin,      // IDS_SENDSMTP_SYSADMIN: sender name and address of the failure mail
  kSysError1,     // IDS_SENDSMTP_SYSERROR1: errorText, system error text
  kSysError2,     // IDS_SENDSMTP_SYSERROR2: system error text
  kSysError3,     // IDS_SENDSMTP_SYSERROR3: the server's reply
  kErrDns,        // IDS_SENDSMTP_ERRDNS: the domain
};

// Resource ids of the gateway's and the transport's string tables.
int SendSmtpTextId(SendSmtpText text, bool transport);

// The entry's text, followed by ": " and the non-empty arguments joined by
// " - " when there are any.
std::string FormatSendSmtpText(SendSmtpText text, std::initializer_list<std::string> arguments = {});
