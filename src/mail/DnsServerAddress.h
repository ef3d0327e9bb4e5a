// The DNS server setting: "host" (port 53) or "host:port"; an IPv6 literal
// goes in brackets when it carries a port ("[::1]:5353").
#pragma once

#include <string>

struct DnsServerAddress {
  std::string host;
  std::string port = "53";
};

// False when the text is empty or the port is not a number 1..65535.
bool ParseDnsServerAddress(const std::string& text, DnsServerAddress& out);
