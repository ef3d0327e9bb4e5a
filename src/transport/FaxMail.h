// The mail the transport hands to the gateway for one message: from the
// user to the gateway's fax mailbox, one X-Faxrecip header per fax
// recipient, the plain text, and the message itself as "message.msg".
#pragma once

#include <string>
#include <vector>

namespace pelltrans {

struct FaxMailInput {
  std::string userName;
  std::string replyAddress;
  std::string faxMailbox;
  std::string subject;
  std::string bodyText;  // Windows-1252
  std::vector<std::string> faxRecipients;  // X-Faxrecip values, in recipient order
  std::string msgFile;  // the bytes of the message file
};

std::string ComposeFaxMail(const FaxMailInput& input);

// The X-Faxrecip value of a FAX recipient's address: an address with '@'
// becomes the text after its first '@', '@' and the gateway's fax domain
// (the domain of `faxMailbox`); others pass unchanged.
std::string FaxRecipientHeader(const std::string& address, const std::string& faxMailbox);

}  // namespace pelltrans
