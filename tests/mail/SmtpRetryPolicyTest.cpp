// The retry schedule and which replies are final.
#include <gtest/gtest.h>

#include "mail/SmtpRetryPolicy.h"

namespace {

using smtp_policy::ReplyClass;

// Tries 0 to 9 each have a delay, and each delay holds for at least two tries before growing. Ten
// tries and negative counts have none, which ends the schedule.
TEST(SmtpRetryPolicyTest, DelayGrowsWithTheTriesAndEndsAfterTen) {
  const int delays[] = {10, 10, 10, 10, 600, 600, 3600, 3600, 86400, 86400};
  for (int tries = 0; tries < 10; ++tries) {
    SCOPED_TRACE(tries);
    ASSERT_TRUE(smtp_policy::RetryDelaySeconds(tries).has_value());
    // The dereference is reached only after the ASSERT above, which leaves the test when there is
    // no value.
    EXPECT_EQ(delays[tries], *smtp_policy::RetryDelaySeconds(tries));
  }
  EXPECT_FALSE(smtp_policy::RetryDelaySeconds(10).has_value());
  EXPECT_FALSE(smtp_policy::RetryDelaySeconds(-1).has_value());
}

TEST(SmtpRetryPolicyTest, ReplyClasses) {
  // Among these codes, stopsExchangers is true only for 550 and 553. 554, 500, 501 and the
  // out-of-range 0 and 199 are classed permanent without stopping further exchangers.
  struct Case { int code; ReplyClass cls; bool stopsExchangers; } cases[] = {
      {220, ReplyClass::kGood, false},      {250, ReplyClass::kGood, false},
      {354, ReplyClass::kGood, false},      {421, ReplyClass::kTemporary, false},
      {450, ReplyClass::kTemporary, false}, {451, ReplyClass::kTemporary, false},
      {500, ReplyClass::kPermanent, false}, {501, ReplyClass::kPermanent, false},
      {550, ReplyClass::kPermanent, true},  {553, ReplyClass::kPermanent, true},
      {554, ReplyClass::kPermanent, false}, {0, ReplyClass::kPermanent, false},
      {199, ReplyClass::kPermanent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.cls, smtp_policy::ClassifyReply(c.code));
    EXPECT_EQ(c.stopsExchangers, smtp_policy::StopsFurtherExchangers(c.code));
  }
}

}  // namespace
