// Which client addresses the gateway's servers talk to (setting
// AllowedNetworks): a list of IPv4 networks "a.b.c.d/len" or single
// addresses, separated by commas or blanks. An empty setting means loopback
// and the networks of this host's own interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Ipv4Network {
  uint32_t address = 0;  // host order, host bits cleared
  int prefixLength = 32;
  bool operator==(const Ipv4Network&) const = default;
};

class ClientNetworks {
 public:
  explicit ClientNetworks(std::vector<Ipv4Network> networks) : networks_(std::move(networks)) {}

  // The setting's networks; nullopt (and the bad entry in `error`) when one
  // entry is not a network.
  static std::optional<ClientNetworks> Parse(const std::string& setting, std::string* error = nullptr);
  // 127.0.0.0/8 and the network of every IPv4 interface that is up.
  static ClientNetworks LocalNetworks();
  // Parse() of a non-empty setting, else LocalNetworks(). A setting that does
  // not parse allows loopback only: a typo must not open the servers.
  static ClientNetworks FromSetting(const std::string& setting);

  // True when `address` (dotted IPv4) lies in one of the networks.
  bool Allows(const std::string& address) const;
  const std::vector<Ipv4Network>& Networks() const { return networks_; }

 private:
  std::vector<Ipv4Network> networks_;
};

// "a.b.c.d/len" or "a.b.c.d" (a /32).
std::optional<Ipv4Network> ParseIpv4Network(const std::string& text);
