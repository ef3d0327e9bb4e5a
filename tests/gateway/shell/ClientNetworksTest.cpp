// Which client addresses the servers talk to: the AllowedNetworks setting
// read as a list of networks, the default of loopback plus this host's own
// networks, and what a setting that does not parse leaves open.
#include "gateway/shell/ClientNetworks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <utility>
#include <vector>

namespace {

TEST(ClientNetworksTest, ParsesNetworksAndRefusesWhatIsNone) {
  const struct {
    const char* setting;
    bool parses;
    std::vector<Ipv4Network> networks;
  } cases[] = {
      {"", true, {}},
      {"192.168.1.0/24", true, {{0xC0A80100, 24}}},
      {"192.168.1.77/24", true, {{0xC0A80100, 24}}},  // host bits cleared
      {"10.0.0.1", true, {{0x0A000001, 32}}},
      {"10.0.0.0/8, 172.16.0.0/12;0.0.0.0/0", true, {{0x0A000000, 8}, {0xAC100000, 12}, {0, 0}}},
      {" 127.0.0.0/8  ", true, {{0x7F000000, 8}}},
      {"10.0.0/8", false, {}},
      {"10.0.0.0/33", false, {}},
      {"10.0.0.0/", false, {}},
      {"10.0.0.0/8x", false, {}},
      {"example.org", false, {}},
      {"::1", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string bad;
    auto parsed = ClientNetworks::Parse(c.setting, &bad);
    ASSERT_EQ(parsed.has_value(), c.parses) << bad;
    if (parsed) EXPECT_EQ(parsed->Networks(), c.networks);
  }
}

TEST(ClientNetworksTest, AllowsAddressesInsideTheNetworksOnly) {
  const struct {
    const char* setting;
    const char* address;
    bool allowed;
  } cases[] = {
      {"192.168.1.0/24", "192.168.1.200", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"192.168.1.0/24", "127.0.0.1", false},  // a list replaces the default
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.2", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"192.168.1.0/24", "not an address", false},
      {"10.0.0.0/8 192.168.0.0/16", "192.168.99.1", true},
      // A typo must not open the servers to everyone: loopback only.
      {"10.0.0/8", "10.0.0.1", false},
      {"10.0.0/8", "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.address);
    EXPECT_EQ(ClientNetworks::FromSetting(c.setting).Allows(c.address), c.allowed);
  }
}

TEST(ClientNetworksTest, DefaultIsLoopbackAndTheHostsOwnNetworks) {
  ClientNetworks local = ClientNetworks::FromSetting("");
  EXPECT_TRUE(local.Allows("127.0.0.1"));
  EXPECT_TRUE(local.Allows("127.0.0.2"));
  // Every address of this host's own interfaces is inside; of the documentation
  // networks, those no interface is on are outside.
  std::vector<std::pair<uint32_t, uint32_t>> own;  // address, mask
  ifaddrs* interfaces = nullptr;
  ASSERT_EQ(getifaddrs(&interfaces), 0);
  for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    EXPECT_TRUE(local.Allows(text)) << entry->ifa_name << " " << text;
    own.emplace_back(ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr),
                     ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr));
  }
  freeifaddrs(interfaces);
  int outsideChecked = 0;
  for (uint32_t candidate : {0xC0000207u, 0xC6336407u, 0xCB007107u}) {  // x.x.x.7 of the TEST-NETs
    bool onInterface = false;
    for (auto [address, mask] : own) onInterface |= (candidate & mask) == (address & mask);
    if (onInterface) continue;
    in_addr raw{htonl(candidate)};
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &raw, text, sizeof text);
    EXPECT_FALSE(local.Allows(text)) << text;
    ++outsideChecked;
  }
  EXPECT_GT(outsideChecked, 0);
}

}  // namespace
