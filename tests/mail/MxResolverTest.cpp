// Both resolvers against a real DNS server (dnsmasq on a loopback port):
// mail exchangers in answer order, then the domain; both must agree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <filesystem>

#include "mail/ApiMxResolver.h"
#include "mail/CSendSMTP.h"
#include "mail/SmtpPeer.h"
#include "mail/SmtpRetryQueue.h"
#include "mail/CDNSRequest.h"
#include "mail/ChildProcess.h"
#include "mail/OwnMxResolver.h"
#include "platform/sys/Clock.h"

namespace {

using Hosts = std::vector<std::string>;

class MxResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq not installed (scripts/install-deps test)";
    // The free port may be taken by another test before dnsmasq binds it;
    // dnsmasq then ends at once and a new port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = testing_support::FreeLoopbackPort(SOCK_DGRAM);
      server_ = "127.0.0.1:" + std::to_string(port_);
      // dnsmasq answers locally configured MX records last-configured first, so
      // preference 10 is given first to get the answer order 20, 10.
      dnsmasq_ = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
          "/usr/sbin/dnsmasq", "--keep-in-foreground", "--port=" + std::to_string(port_),
          "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
          "--conf-file=/dev/null", "--pid-file=", "--user=root", "--log-facility=/dev/null",
          "--local=/test/", "--mx-host=two.test,mx10.two.test,10",
          "--mx-host=two.test,mx20.two.test,20", "--address=/aonly.test/127.0.0.9",
          "--mx-host=ip.test,127.0.0.1,10", "--mx-host=ip.test,127.0.0.2,20"});
      ASSERT_TRUE(dnsmasq_->Started());
      if (ServerAnswers()) return;
    }
    FAIL() << "dnsmasq did not answer on " << server_;
  }

  // Probes until dnsmasq answers, ends, or 30 s have passed (a busy machine
  // may take long to start it).
  bool ServerAnswers() {
    CDNSRequest probe;
    probe.SetServer(server_);
    const uint64_t deadline = sys::TickCountMs() + 30000;
    while (sys::TickCountMs() < deadline && dnsmasq_->Running()) {
      probe.MXLookup("two.test");
      if (probe.responseSize > 0) return true;
      timespec pause{0, 20'000'000};  // a refused probe returns at once: do not spin
      nanosleep(&pause, nullptr);
    }
    return false;
  }

  int port_ = 0;
  std::string server_;
  std::unique_ptr<testing_support::ChildProcess> dnsmasq_;
};

TEST_F(MxResolverTest, BothResolversGiveExchangersInAnswerOrderThenTheDomain) {
  struct Case { const char* domain; Hosts hosts; } cases[] = {
      {"two.test", {"mx20.two.test", "mx10.two.test", "two.test"}},
      {"aonly.test", {"aonly.test"}},
      {"nosuch.test", {"nosuch.test"}},
  };
  OwnMxResolver own;
  own.Configure(server_);
  ASSERT_TRUE(own.Init());
  ApiMxResolver api;
  ASSERT_TRUE(api.Init());
  api.Configure(server_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(c.hosts, own.LookupMx(c.domain));
    EXPECT_EQ(c.hosts, api.LookupMx(c.domain));
  }
}

// Delivery by MX with the answer from the DNS server: the exchanger answered
// first (preference 20, nothing listens) is tried first, then the next one.
TEST_F(MxResolverTest, DeliveryFollowsTheAnswerOrder) {
  char pattern[] = "/tmp/mxdelivery-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  {
    testing_support::SmtpPeer peer(dir + "/peer.log", {});
    ASSERT_TRUE(peer.Ready());
    OwnMxResolver own;
    own.Configure(server_);
    EXPECT_EQ((Hosts{"127.0.0.2", "127.0.0.1", "ip.test"}), own.LookupMx("ip.test"));
    CSendSMTP mail;
    mail.spoolDirectory = dir + "/spool";
    mail.resolver = &own;
    mail.mxPort = static_cast<uint16_t>(peer.Port());
    mail.sender = "fax@gateway.test";
    mail.recipients = {"a@ip.test"};
    mail.text = "Subject: mx\r\n\r\nbody\r\n";
    ASSERT_TRUE(mail.Send());
    ASSERT_EQ(1u, peer.Messages().size());
    EXPECT_FALSE(std::filesystem::exists(dir + "/spool"));
    EXPECT_EQ(0u, SmtpRetryQueue::Instance().Size());
  }
  std::filesystem::remove_all(dir);
}

TEST(MxResolverNoServerTest, EmptyServerOrDeadServerGivesTheDomainAlone) {
  OwnMxResolver own;
  own.Configure("");
  EXPECT_EQ(Hosts{"example.org"}, own.LookupMx("example.org"));
  // Nothing listens there: the port-unreachable reply ends the query at once.
  own.Configure("127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort(SOCK_DGRAM)));
  EXPECT_EQ(Hosts{"example.org"}, own.LookupMx("example.org"));
}

}  // namespace
