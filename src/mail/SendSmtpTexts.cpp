// String table of the SMTP client.
#include "mail/SendSmtpTexts.h"

namespace {
struct Entry {
  SendSmtpText text;
  const char* key;
  int gatewayId;
  int transportId;
};

constexpr Entry kEntries[] = {
    {SendSmtpText::kErrSend, "IDS_SENDSMTP_ERRSEND", 102, 2},
    {SendSmtpText::kErrorConnect, "IDS_SENDSMTP_ERRORCONNECT", 103, 1},
    {SendSmtpText::kSysAdmin, "IDS_SENDSMTP_SYSADMIN", 104, 3},
    {SendSmtpText::kSysError1, "IDS_SENDSMTP_SYSERROR1", 105, 4},
    {SendSmtpText::kSysError2, "IDS_SENDSMTP_SYSERROR2", 106, 5},
    {SendSmtpText::kSysError3, "IDS_SENDSMTP_SYSERROR3", 107, 6},
    {SendSmtpText::kErrDns, "IDS_SENDSMTP_ERRDNS", 108, 7},
};

const Entry& Find(SendSmtpText text) {
  for (const Entry& e : kEntries)
    if (e.text == text) return e;
  return kEntries[0];
}
}  // namespace

int SendSmtpTextId(SendSmtpText text, bool transport) {
  const Entry& e = Find(text);
  return transport ? e.transportId : e.gatewayId;
}

std::string FormatSendSmtpText(SendSmtpText text, std::initializer_list<std::string> arguments) {
  std::string out = Find(text).key;
  bool first = true;
  for (const std::string& argument : arguments) {
    if (argument.empty()) continue;
    out += first ? ": " : " - ";
    out += argument;
    first = false;
  }
  return out;
}
