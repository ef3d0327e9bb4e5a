// The delivery-failure mail sent back to a sender: a readable text part with
// the reason and the recipients not reached, and the failed mail attached
// unchanged as message/rfc822, under multipart/mixed.
#pragma once

#include <ctime>
#include <string>
#include <vector>

struct FailureMailInput {
  std::string recipient;                      // the failed mail's sender
  std::vector<std::string> failedRecipients;  // a route suffix (":relay[:port]") is left out
  std::string failureText;                    // UTF-8, lines end in LF
  std::string originalText;
  std::string hostName;  // domain of the From address, see FailureMailHost
  std::string language;  // of the subject, sender name and labels
  std::time_t now = 0;   // fills the Date header
};

// The boundary is chosen so that it does not occur in the attached mail.
std::string ComposeFailureMail(const FailureMailInput& input);

// `preferred` when it is a usable domain (letters, digits, "-" and "."), else
// the computer's name when that is, else "localhost".
std::string FailureMailHost(const std::string& preferred);
