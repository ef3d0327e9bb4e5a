// See SmtpReply.h. The texts are RFC 821's: clients judge the code, people
// read the rest, so "<domain>" becomes the server's name where it is known.
#include "gateway/servers/SmtpReply.h"

namespace {

struct ReplyRow {
  int code;
  const char* text;
};

// Each code appears once and is found by a linear search, so row order does not matter. Only
// "<domain>" is ever filled in; "<forward-path>" stays as written.
constexpr ReplyRow kReplies[] = {
    {500, "Syntax error, command unrecognized"},
    {501, "Syntax error in parameters or arguments"},
    {502, "Command not implemented"},
    {503, "Bad sequence of commands"},
    {504, "Command parameter not implemented"},
    {211, "System status, or system help reply"},
    {214, "Help message"},
    {220, "<domain> Service ready"},
    {221, "<domain> Service closing transmission channel"},
    {421, "<domain> Service not available, closing transmission channel"},
    {250, "Requested mail action okay, completed"},
    {251, "User not local; will forward to <forward-path>"},
    {450, "Requested mail action not taken: mailbox unavailable"},
    {550, "Requested action not taken: mailbox unavailable"},
    {451, "Requested action aborted: error in processing"},
    {551, "User not local; please try <forward-path>"},
    {452, "Requested action not taken: insufficient system storage"},
    {552, "Requested mail action aborted: exceeded storage allocation"},
    {553, "Requested action not taken: mailbox name not allowed"},
    {354, "Start mail input; end with <CRLF>.<CRLF>"},
    {554, "Transaction failed"},
    {530, "Authentication required"},
};

}  // namespace

const char* SmtpReplyText(int code) {
  for (const ReplyRow& row : kReplies)
    if (row.code == code) return row.text;
  // Any code missing from the table, e.g. 999, gives "999 Unknown" through FormatSmtpReply.
  return "Unknown";
}

std::string FormatSmtpReply(int code, const std::string& domain) {
  std::string text = SmtpReplyText(code);
  constexpr std::string_view kDomain = "<domain>";
  // Only the first "<domain>" is replaced, and with an empty domain the placeholder stays as
  // written; e.g. 221 with "mx1" gives "221 mx1 Service closing transmission channel" followed by
  // CR LF.
  if (std::size_t at = text.find(kDomain); at != std::string::npos && !domain.empty())
    text.replace(at, kDomain.size(), domain);
  return std::to_string(code) + " " + text + "\r\n";
}
