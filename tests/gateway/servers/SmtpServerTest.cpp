// The SMTP server on a real loopback socket: greeting, a pipelined
// transaction in one segment, QUIT, the busy reply, and the settings it reads.
#include "gateway/servers/SmtpServer.h"

#include <gtest/gtest.h>

#include "SessionHarness.h"

#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/ServerHost.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/ComputerName.h"
#include "support/LoopbackClient.h"
#include "support/TempDir.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::TempDir;

// Each test gets its own spool directory, settings pointing at that directory, and a host that
// TearDown stops.
class SmtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is set to zero here, and the clients below connect to host_.BoundPort(server)
    // rather than to a configured number.
    settings_.proxySmtp = 0;
    settings_.spoolDirectory.Set(spool_.Path());
  }
  // TearDown also runs when a test ends early on a failed ASSERT, so the host stops serving after
  // every test.
  void TearDown() override { host_.Stop(); }

  TempDir spool_;
  GatewaySettings settings_;
  ServerHost host_;
};

// With default settings the port is 20025. Changing proxySmtp after construction changes Port(),
// so the server reads the setting each time it is asked.
TEST_F(SmtpServerTest, NameAndPortFromTheSettings) {
  GatewaySettings settings;
  SmtpServer server(settings);
  EXPECT_EQ(server.Name(), "Velkor SMTP Server");
  EXPECT_EQ(server.Port(), 20025);
  settings.proxySmtp = 2025;
  EXPECT_EQ(server.Port(), 2025);
}

TEST_F(SmtpServerTest, PipelinedTransactionOverLoopback) {
  SmtpServer server(settings_);
  host_.Start({&server});
  LoopbackClient client(host_.BoundPort(server));
  EXPECT_EQ(client.WaitForSuffix("\r\n"), "220 VELKOR ESMTP Proxy ready\r\n");
  // All four commands go out in one write. The wait ends at the 354 reply's suffix, which comes
  // after the three 250 replies ahead of it.
  client.Send("HELO me\r\nMAIL FROM:<a@b>\r\nRCPT TO:<fax@x>\r\nDATA\r\n");
  EXPECT_EQ(client.WaitForSuffix("<CRLF>.<CRLF>\r\n"),
            "250 OK \r\n250 Requested mail action okay, completed\r\n"
            "250 Requested mail action okay, completed\r\n"
            "354 Start mail input; end with <CRLF>.<CRLF>\r\n");
  // The stuffed "..dot" line must be stored as ".dot" (see the check at the end). QUIT in the same
  // segment is answered only after the 250 for the mail.
  client.Send("Subject: hi\r\n\r\n..dot\r\n.\r\nQUIT\r\n");
  std::string replies = client.WaitForClose();
  EXPECT_EQ(testing_support::WithoutMailIds(replies),
            "250 Requested mail action okay, completed: queued as ID\r\n"
            "221 " + sys::ComputerName() + " Service closing transmission channel\r\n");
  EXPECT_TRUE(client.PeerClosed());
  auto files = TempDir::FilesEndingIn(spool_.Path() + "/Incomming", ".eml");
  ASSERT_EQ(files.size(), 1u);
  // The spool file name minus its 4-byte "fax_" prefix and 4-byte ".eml" suffix is the id in the
  // reply: for "fax_AB12.eml" (12 bytes), substr(4, 4) gives "AB12".
  EXPECT_NE(replies.find("queued as " + files[0].substr(4, files[0].size() - 8) + "\r\n"), std::string::npos) << replies;
  std::string text;
  sys::ReadWholeFile(spool_.Path() + "/Incomming/" + files[0], text);
  EXPECT_EQ(text, "Subject: hi\r\n\r\n.dot\r\n");
}

TEST_F(SmtpServerTest, ConnectionOverTheLimitGets421) {
  SmtpServer server(settings_);
  // Only one connection is allowed, and the first client stays connected, so the second is refused
  // with 421 and closed.
  server.SetLimits({/*maxConnections=*/1, /*idleTimeoutSeconds=*/300});
  host_.Start({&server});
  LoopbackClient first(host_.BoundPort(server));
  EXPECT_EQ(first.WaitForSuffix("\r\n"), "220 VELKOR ESMTP Proxy ready\r\n");
  LoopbackClient second(host_.BoundPort(server));
  EXPECT_EQ(second.WaitForClose(),
            "421 " + sys::ComputerName() + " Service not available, closing transmission channel\r\n");
}

// Outside the allowed networks a client gets 554 at once and no session; the
// address inside is served as before.
TEST_F(SmtpServerTest, ClientsOutsideTheAllowedNetworksGet554) {
  settings_.allowedNetworks.Set("127.0.0.2/32");
  SmtpServer server(settings_);
  host_.Start({&server});
  LoopbackClient outside(host_.BoundPort(server));
  EXPECT_EQ(outside.WaitForClose(),
            "554 5.7.1 " + sys::ComputerName() + " takes no mail from 127.0.0.1\r\n");
  LoopbackClient inside(host_.BoundPort(server), "127.0.0.2");
  EXPECT_EQ(inside.WaitForSuffix("\r\n"), "220 VELKOR ESMTP Proxy ready\r\n");
}

}  // namespace
