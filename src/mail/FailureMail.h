// The delivery-failure mail sent back to a sender: a text part with the
// reason and the failed mail attached unchanged as message/rfc822.
#pragma once

#include <ctime>
#include <string>

// `now` fills the Date header; the boundary is chosen so that it does not
// occur in the attached mail.
std::string ComposeFailureMail(const std::string& recipient, const std::string& failureText,
                               const std::string& originalText, std::time_t now);
