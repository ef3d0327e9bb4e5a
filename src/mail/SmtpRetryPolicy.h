// How delivery trouble is judged and when a mail is tried again. Every
// decision about temporary versus permanent failure lives here; the session
// code only reports what happened.
#pragma once

#include <optional>

namespace smtp_policy {

enum class ReplyClass { kGood, kTemporary, kPermanent };

// 2xx and 3xx go on; 4xx is a temporary failure (the mail is tried again,
// never counted as delivered); 5xx and anything unreadable are permanent.
ReplyClass ClassifyReply(int code);

// After a permanent reply with one of these codes the domain's further mail
// exchangers are not tried (the mailbox itself was refused).
bool StopsFurtherExchangers(int code);

constexpr int kMaxTries = 10;

// The wait before the next attempt, given the attempts made so far:
// 0-3 -> 10 s, 4-5 -> 600 s, 6-7 -> 3600 s, 8-9 -> 86400 s. Empty once the
// tries are used up (a failure mail goes to the sender instead).
std::optional<int> RetryDelaySeconds(int triesSoFar);

}  // namespace smtp_policy
