// Both gateway servers register with the host, SMTP first, and greet on
// their own ports; their ports come from the settings.
#include "gateway/servers/GatewayServers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/ServerHost.h"
#include "support/LoopbackClient.h"
#include "support/TempDir.h"

namespace {

using testing_support::LoopbackClient;

TEST(GatewayServersTest, DefaultPortsAndNames) {
  GatewaySettings settings;
  GatewayServers servers(settings);
  EXPECT_EQ(servers.Smtp().Name(), "Velkor SMTP Server");
  EXPECT_EQ(servers.Smtp().Port(), 20025);
  EXPECT_EQ(servers.Pop3().Name(), "VELKOR POP3 Proxy");
  EXPECT_EQ(servers.Pop3().Port(), 20110);
}

TEST(GatewayServersTest, RegisteredInOrderAndBothServe) {
  testing_support::TempDir spool;
  // The servers make their TLS pair below the configuration directory.
  ::setenv("XDG_CONFIG_HOME", spool.Path().c_str(), 1);
  GatewaySettings settings;
  settings.proxySmtp = 0;
  settings.proxyPop3 = 0;
  settings.spoolDirectory.Set(spool.Path());
  {
    GatewayServers servers(settings);
    // The implicit-TLS twins come after, and stay off while their ports are 0.
    EXPECT_EQ(RegisteredServers(), (std::vector<ProtocolServer*>{&servers.Smtp(), &servers.Pop3(),
                                                                 &servers.Smtps(), &servers.Pop3s()}));
    EXPECT_FALSE(servers.Smtps().Enabled());
    EXPECT_FALSE(servers.Pop3s().Enabled());
    ServerHost host;
    host.Start(RegisteredServers());
    LoopbackClient smtp(host.BoundPort(servers.Smtp()));
    LoopbackClient pop3(host.BoundPort(servers.Pop3()));
    EXPECT_EQ(smtp.WaitForSuffix("\r\n"), "220 VELKOR ESMTP Proxy ready\r\n");
    EXPECT_EQ(pop3.WaitForSuffix("\r\n"), "+OK VELKOR POP3 Server ready\r\n");
    pop3.Send("USER localuser\r\nQUIT\r\n");
    EXPECT_EQ(pop3.WaitForClose(), "+OK localuser selected\r\n+OK\r\n");
  }
  EXPECT_TRUE(RegisteredServers().empty());
  EXPECT_TRUE(std::filesystem::exists(spool.Path() + "/pellgate/tls/gateway.crt"));
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
