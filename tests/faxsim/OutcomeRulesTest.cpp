// The rule file and the outcome it gives each call.
#include "faxsim/OutcomeRules.h"

#include <gtest/gtest.h>

namespace faxsim {
namespace {

using std::chrono::milliseconds;

TEST(OutcomeRules, ParsesEveryRule) {
  std::string error;
  // One line per rule kind. Text after '#' is dropped, a CRLF ending is accepted and blank lines
  // are skipped. The delay takes an ms suffix and busy-rate a % suffix. msn keeps everything after
  // the keyword, inner blank included.
  const auto rules = ParseOutcomeRules(
      "# test rules\n"
      "abort 0190*   # premium numbers\n"
      "abort [5-6]??\r\n"
      "\n"
      "delay-per-page 250ms\n"
      "busy-rate 25%\n"
      "tries 3\n"
      "msn 040 1234\n",
      error);
  ASSERT_TRUE(rules) << error;
  EXPECT_EQ(rules->abortPatterns, (std::vector<std::string>{"0190*", "[5-6]??"}));
  EXPECT_EQ(rules->delayPerPage, milliseconds(250));
  EXPECT_EQ(rules->busyPercent, 25);
  EXPECT_EQ(rules->tries, 3);
  EXPECT_EQ(rules->msn, "040 1234");

  ASSERT_TRUE(ParseOutcomeRules("delay-per-page 2s\n", error));
  // The s suffix counts seconds: 2s gives 2000 ms.
  EXPECT_EQ(ParseOutcomeRules("delay-per-page 2s\n", error)->delayPerPage, milliseconds(2000));
  // Empty text gives the defaults: no patterns, no delay, no busy rate and one try.
  const auto defaults = ParseOutcomeRules("", error);
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->abortPatterns.empty());
  EXPECT_EQ(defaults->delayPerPage, milliseconds(0));
  EXPECT_EQ(defaults->busyPercent, 0);
  EXPECT_EQ(defaults->tries, 1);
}

TEST(OutcomeRules, NamesTheBadLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"abort 1\nredial 3\n", "line 2: unknown rule \"redial\""},
      {"busy-rate 101\n", "line 1: bad value for busy-rate"},
      {"busy-rate -1\n", "line 1: bad value for busy-rate"},
      {"tries 0\n", "line 1: bad value for tries"},
      {"tries 21\n", "line 1: bad value for tries"},
      {"delay-per-page soon\n", "line 1: bad value for delay-per-page"},
      {"delay-per-page 11000s\n", "line 1: bad value for delay-per-page"},
      {"\n\nabort\n", "line 3: bad value for abort"},
      {"msn\n", "line 1: bad value for msn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseOutcomeRules(c.text, error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// An empty number fails first. A pattern must match the whole number: "555" aborts but "5555" is
// sent, while "0190*" covers any number starting 0190. A sent call lasts delay × pages, so 3 × 100
// = 300 ms, and 0 pages still costs one page's 100 ms. Failed calls take no time.
TEST(CallSimulator, DecidesEachCall) {
  OutcomeRules rules;
  rules.abortPatterns = {"0190*", "555"};
  rules.delayPerPage = milliseconds(100);
  const struct {
    const char* number;
    int pages;
    bool sent;
    const char* error;
    milliseconds duration;
  } cases[] = {
      {"", 1, false, "no fax number", milliseconds(0)},
      {"01901234", 2, false, "aborted by rule 0190*", milliseconds(0)},
      {"555", 1, false, "aborted by rule 555", milliseconds(0)},
      {"5555", 3, true, "", milliseconds(300)},
      {"0401234", 0, true, "", milliseconds(100)},
  };
  CallSimulator calls(rules);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const auto outcome = calls.Decide(c.number, c.pages);
    EXPECT_EQ(outcome.sent, c.sent);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.duration, c.duration);
  }
}

TEST(CallSimulator, BusyAttemptsAreSpreadEvenly) {
  OutcomeRules rules;
  rules.busyPercent = 25;
  CallSimulator calls(rules);
  std::string pattern;
  // At 25 % the busy attempts are not random but spread evenly: every fourth attempt is busy,
  // giving sssb twice over 8 calls.
  for (int i = 0; i < 8; ++i) pattern += calls.Decide("1", 1).sent ? 's' : 'b';
  EXPECT_EQ(pattern, "sssbsssb");

  // At 100 % every attempt is busy. The call gives up after rules.tries attempts with "line busy"
  // and reports 3 tries.
  rules.busyPercent = 100;
  rules.tries = 3;
  CallSimulator alwaysBusy(rules);
  const auto outcome = alwaysBusy.Decide("1", 1);
  EXPECT_FALSE(outcome.sent);
  EXPECT_EQ(outcome.error, "line busy");
  EXPECT_EQ(outcome.tries, 3);

  // At 50 % attempts alternate free and busy, and the count carries over between Decide calls on
  // one simulator. The first call gets free attempt 1. The second meets busy attempt 2, retries on
  // free attempt 3, and reports 2 tries.
  rules.busyPercent = 50;
  CallSimulator retries(rules);
  const auto first = retries.Decide("1", 1);  // attempt 1 free
  EXPECT_TRUE(first.sent);
  EXPECT_EQ(first.tries, 1);
  const auto second = retries.Decide("1", 1);  // attempt 2 busy, 3 free
  EXPECT_TRUE(second.sent);
  EXPECT_EQ(second.tries, 2);
}

}  // namespace
}  // namespace faxsim
