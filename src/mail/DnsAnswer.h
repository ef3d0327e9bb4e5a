// One resource record of a DNS answer section, as the MX lookup keeps it.
#pragma once

#include <cstdint>
#include <string>

struct DnsAnswer {
  std::string name;
  int type = 0;
  int klass = 0;  // the record's class (IN = 1)
  uint32_t ttl = 0;
  int dataLength = 0;
  int preference = 0;       // MX only
  std::string description;  // the trace text: "DnsQueryMX 10 mx.example.org", ...
  std::string target;       // MX exchange or PTR domain name
  uint32_t address = 0;     // A record, network byte order as received
};
