// The per-address logon penalty, and how the SMTP and POP3 sessions use it:
// each failure makes the next attempt from that address wait longer, a
// connection is closed after a few failures, other addresses are not slowed.
#include "gateway/servers/AuthPenalty.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "gateway/servers/Pop3ServerSession.h"
#include "gateway/servers/SmtpServerSession.h"
#include "mail/Base64.h"
#include "mail/StopFlag.h"
#include "support/TempDir.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::TempDir;

// The table expects a default AuthPenalty to start at two seconds and double with each failure: 1,
// 2 and 3 failures give 2, 4 and 8 s. Four failures would give 16 s but are held at the 15 s
// ceiling, and 50 failures still give 15 s, so the doubling must not overflow.
TEST(AuthPenaltyTest, DelayDoublesPerFailureUpToTheCeiling) {
  const struct {
    int failures;
    milliseconds delay;
  } cases[] = {{0, milliseconds(0)}, {1, seconds(2)}, {2, seconds(4)},
               {3, seconds(8)},      {4, seconds(15)}, {50, seconds(15)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    // A fresh penalty for each case, so failures from an earlier case do not add to the count.
    AuthPenalty penalty;
    for (int i = 0; i < c.failures; ++i) penalty.Failed("192.0.2.1");
    EXPECT_EQ(penalty.DelayFor("192.0.2.1"), c.delay);
    // This is checked for every count, 50 included, so failures are tracked per address string and
    // never spill over to a neighbouring address.
    EXPECT_EQ(penalty.DelayFor("192.0.2.2"), milliseconds(0)) << "other addresses are not slowed";
  }
}

TEST(AuthPenaltyTest, SuccessClearsTheAddress) {
  AuthPenalty penalty;
  penalty.Failed("192.0.2.1");
  penalty.Failed("192.0.2.1");
  // Success resets the count to zero rather than taking one failure off. After two failures and a
  // success, the next failure gives 2 s, the first step, not 4 s.
  penalty.Succeeded("192.0.2.1");
  EXPECT_EQ(penalty.DelayFor("192.0.2.1"), milliseconds(0));
  penalty.Failed("192.0.2.1");
  EXPECT_EQ(penalty.DelayFor("192.0.2.1"), seconds(2)) << "counting starts again";
}

TEST(AuthPenaltyTest, StopEndsAWaitingAttempt) {
  // With both the base and the ceiling at 60 s, one failure owes a full minute, so the test can
  // only finish in time if the wait is cut short.
  AuthPenalty penalty(seconds(60), seconds(60));
  penalty.Failed("192.0.2.1");
  auto start = std::chrono::steady_clock::now();
  // Stop may run before this thread starts waiting. The test then only passes reliably if a
  // stopped penalty also ends waits that begin after Stop.
  std::thread waiter([&] { penalty.BeforeAttempt("192.0.2.1"); });
  penalty.Stop();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30)) << "not the minute owed";

  AuthPenalty other(seconds(60), seconds(60));
  other.Failed("192.0.2.1");
  // The process-wide stop flag ends the wait on the calling thread without Stop being called on
  // this penalty.
  mail::RequestStop();  // the gateway shutting down
  start = std::chrono::steady_clock::now();
  other.BeforeAttempt("192.0.2.1");
  // Resets the process-wide flag so later tests in the same process are not cut short.
  mail::ClearStop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30)) << "not the minute owed";
}

// One account, localuser with faxsecret; lookup fails for every other name.
class Users : public UserDirectory {
 public:
  bool LookupPassword(const std::string& user, std::string& password) const override {
    if (user != "localuser") return false;
    password = "faxsecret";
    return true;
  }
};
const Users kUsers;

// A few thousand guesses on one connection get no further than the limit;
// the guesser's address then owes a wait, the owner elsewhere does not.
TEST(AuthPenaltyTest, SessionsCloseAfterRepeatedFailures) {
  const std::string k535 = "535 5.7.3 Authentication unsuccessful.\r\n";
  TempDir spool;
  // A 1 ms base and a 4 ms ceiling keep thousands of attempts quick while keeping the doubling:
  // failures give 1, 2 and then 4 ms for any count from three on.
  AuthPenalty penalty(milliseconds(1), milliseconds(4));
  // The POP3 helper has already sent USER, so each session it returns takes PASS lines directly.
  // Only the peer address matters to the penalty; the port is fixed.
  auto pop3 = [&](const std::string& address) {
    auto session = std::make_unique<Pop3ServerSession>(spool.Path(), &kUsers);
    session->SetPeer(address, 40000);
    session->SetAuthPenalty(&penalty);
    session->ProcessLine("USER localuser");
    return session;
  };
  auto smtp = [&](const std::string& address) {
    auto session = std::make_unique<SmtpServerSession>(spool.Path(), &kUsers);
    session->SetPeer(address, 40000);
    session->SetAuthPenalty(&penalty);
    return session;
  };
  {
    auto guesser = pop3("192.0.2.7");
    int answered = 0;
    // The loop stops as soon as the session finishes. answered therefore equals
    // kFailuresPerConnection only if the session closes on exactly that failure and not earlier.
    for (int i = 0; i < 5000 && !guesser->IsFinished(); ++i, ++answered)
      EXPECT_EQ(guesser->ProcessLine("PASS guess" + std::to_string(i)), "-ERR Username of password wrong\r\n");
    EXPECT_EQ(answered, AuthPenalty::kFailuresPerConnection);
    EXPECT_TRUE(guesser->IsFinished());
  }
  {
    auto guesser = smtp("192.0.2.7");
    std::string last;
    int answered = 0;
    for (int i = 0; i < 5000 && !guesser->IsFinished(); ++i, ++answered) {
      // Each SMTP attempt is a fresh AUTH LOGIN, giving the user name in Base64 and then the
      // password in Base64 on the next line.
      EXPECT_EQ(guesser->ProcessLine("AUTH LOGIN " + Base64Encode("localuser")), "334 UGFzc3dvcmQ6\r\n");
      last = guesser->ProcessLine(Base64Encode("guess" + std::to_string(i)));
    }
    EXPECT_EQ(answered, AuthPenalty::kFailuresPerConnection);
    // The last reply joins the 535 for the failed attempt with a 421 line that closes the
    // connection.
    EXPECT_EQ(last.substr(0, k535.size()), k535);
    EXPECT_EQ(last.substr(k535.size(), 4), "421 ");
  }
  // Two connections' failures against one address are far beyond three, so the delay sits at the 4
  // ms ceiling.
  EXPECT_EQ(penalty.DelayFor("192.0.2.7"), milliseconds(4)) << "both servers counted";
  EXPECT_EQ(penalty.DelayFor("192.0.2.8"), milliseconds(0));
  // A different address owes no wait, so the right password succeeds at once on both servers.
  auto owner = pop3("192.0.2.8");
  EXPECT_EQ(owner->ProcessLine("PASS faxsecret"), "+OK 0 Messages\r\n");
  auto ownerSmtp = smtp("192.0.2.8");
  ownerSmtp->ProcessLine("AUTH LOGIN " + Base64Encode("localuser"));
  EXPECT_EQ(ownerSmtp->ProcessLine(Base64Encode("faxsecret")), "235 2.0.0 OK Authenticated\r\n");
  // The guesser's address is cleared by its own success only.
  auto reformed = pop3("192.0.2.7");
  EXPECT_EQ(reformed->ProcessLine("PASS faxsecret"), "+OK 0 Messages\r\n");
  // The guesser's own successful POP3 logon clears its whole count, SMTP failures included.
  EXPECT_EQ(penalty.DelayFor("192.0.2.7"), milliseconds(0));
}

}  // namespace
