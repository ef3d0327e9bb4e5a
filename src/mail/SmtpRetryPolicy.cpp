// The retry schedule and the reply classes.
#include "mail/SmtpRetryPolicy.h"

namespace smtp_policy {

// Codes below 200, including 0 for an unreadable reply, fall through to permanent like 5xx.
ReplyClass ClassifyReply(int code) {
  if (code >= 200 && code < 400) return ReplyClass::kGood;
  if (code >= 400 && code < 500) return ReplyClass::kTemporary;
  return ReplyClass::kPermanent;
}

bool StopsFurtherExchangers(int code) { return code == 550 || code == 553; }

std::optional<int> RetryDelaySeconds(int triesSoFar) {
  // Nine tries so far still gets a delay (86400 s); ten or more, or a negative count, gives none.
  if (triesSoFar < 0 || triesSoFar + 1 > kMaxTries) return std::nullopt;
  if (triesSoFar <= 3) return 10;
  if (triesSoFar <= 5) return 600;
  if (triesSoFar <= 7) return 3600;
  return 86400;
}

}  // namespace smtp_policy
