// See ClientNetworks.h.
#include "gateway/shell/ClientNetworks.h"

#include <arpa/inet.h>
#include <charconv>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// The top `prefixLength` bits set, e.g. 24 gives 0xFFFFFF00; zero is handled apart because
// shifting a 32-bit value by 32 is undefined.
uint32_t Mask(int prefixLength) {
  return prefixLength == 0 ? 0 : ~uint32_t(0) << (32 - prefixLength);
}

// Dotted IPv4 text to a host-order number; nullopt for anything inet_pton rejects.
std::optional<uint32_t> ParseAddress(const std::string& text) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

// Counts the leading one bits, so a mask with a gap such as 0xFF00FF00 gives 8.
int PrefixOfMask(uint32_t mask) {
  int length = 0;
  while (length < 32 && (mask & (uint32_t(1) << (31 - length)))) ++length;
  return length;
}

const Ipv4Network kLoopback{0x7F000000, 8};

}  // namespace

std::optional<Ipv4Network> ParseIpv4Network(const std::string& text) {
  std::size_t slash = text.find('/');
  // Without a slash, substr(0, npos) takes the whole text as the address.
  auto address = ParseAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  int length = 32;
  if (slash != std::string::npos) {
    const char* begin = text.data() + slash + 1;
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(begin, end, length);
    if (begin == end || error != std::errc() || last != end || length < 0 || length > 32) return std::nullopt;
  }
  return Ipv4Network{*address & Mask(length), length};
}

std::optional<ClientNetworks> ClientNetworks::Parse(const std::string& setting, std::string* error) {
  std::vector<Ipv4Network> networks;
  std::string word;
  // Empty words from repeated separators are skipped; the first bad word ends the parse and is
  // reported.
  auto take = [&]() -> bool {
    if (word.empty()) return true;
    auto network = ParseIpv4Network(word);
    if (!network) {
      if (error) *error = word;
      return false;
    }
    networks.push_back(*network);
    word.clear();
    return true;
  };
  for (char c : setting) {
    if (c == ',' || c == ' ' || c == '\t' || c == ';') {
      if (!take()) return std::nullopt;
    } else {
      word += c;
    }
  }
  // The last word has no separator after it, so it is taken here.
  if (!take()) return std::nullopt;
  return ClientNetworks(std::move(networks));
}

ClientNetworks ClientNetworks::LocalNetworks() {
  std::vector<Ipv4Network> networks = {kLoopback};
  ifaddrs* interfaces = nullptr;
  // If the interfaces cannot be listed, only loopback is allowed.
  if (getifaddrs(&interfaces) != 0) return ClientNetworks(networks);
  for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) continue;
    if (!(entry->ifa_flags & IFF_UP)) continue;
    uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    // The interface's netmask becomes a prefix length, and the network is its address with the
    // host bits cleared.
    int length = PrefixOfMask(ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr));
    networks.push_back({address & Mask(length), length});
  }
  freeifaddrs(interfaces);
  return ClientNetworks(std::move(networks));
}

ClientNetworks ClientNetworks::FromSetting(const std::string& setting) {
  // A setting of nothing but separators counts as empty.
  if (setting.find_first_not_of(" \t,;") == std::string::npos) return LocalNetworks();
  auto parsed = Parse(setting);
  return parsed ? *parsed : ClientNetworks({kLoopback});
}

bool ClientNetworks::Allows(const std::string& address) const {
  auto parsed = ParseAddress(address);
  if (!parsed) return false;
  for (const Ipv4Network& network : networks_)
    if ((*parsed & Mask(network.prefixLength)) == network.address) return true;
  return false;
}
