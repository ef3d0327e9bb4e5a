// Splits the "DNS" setting into host and port.
#include "mail/DnsServerAddress.h"

#include <cstdlib>

namespace {
// Limiting the port to at most five digits stops strtol from seeing signs, spaces or overflow. The
// range check then rejects "0" and "70000".
bool ValidPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  const long value = std::strtol(port.c_str(), nullptr, 10);
  return value >= 1 && value <= 65535;
}
}  // namespace

bool ParseDnsServerAddress(const std::string& text, DnsServerAddress& out) {
  // Resetting first keeps an earlier call's values from surviving. A failed parse may still leave
  // a host filled in.
  out = DnsServerAddress{};
  if (text.empty()) return false;
  if (text.front() == '[') {
    const auto close = text.find(']');
    // Rejects "[" with no closing bracket and the empty "[]".
    if (close == std::string::npos || close == 1) return false;
    out.host = text.substr(1, close - 1);
    if (close + 1 == text.size()) return true;
    if (text[close + 1] != ':') return false;
    // "[::1]:53" yields host "::1" and port "53". "[::1]:" gives an empty port, which ValidPort
    // rejects.
    out.port = text.substr(close + 2);
    return ValidPort(out.port);
  }
  const auto colon = text.find(':');
  // "fe80::1" has two colons, so the whole text becomes the host and the port stays empty.
  // "dns.local:5353" is split at its only colon.
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
    out.host = text;  // a bare name, or an IPv6 literal without a port
    return true;
  }
  // Rejects a port with no host, as in ":53".
  if (colon == 0) return false;
  out.host = text.substr(0, colon);
  out.port = text.substr(colon + 1);
  return ValidPort(out.port);
}
