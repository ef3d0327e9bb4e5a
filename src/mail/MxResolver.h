// Finds the hosts to try for a mail domain: its mail exchangers in the order
// the DNS answer lists them (not sorted by preference), then the domain
// itself as the last resort.
#pragma once

#include <string>
#include <vector>

class MxResolver {
 public:
  virtual ~MxResolver() = default;
  // Sets the DNS server to ask: "host" or "host:port". Empty keeps the default.
  virtual void Configure(const std::string& dnsServer) = 0;
  // Whether this resolver can be used at all.
  virtual bool Init() = 0;
  // The hosts for `domain`; never empty, the domain is always last. Safe to
  // call from several threads (lookups are serialised).
  virtual std::vector<std::string> LookupMx(const std::string& domain) = 0;
};

// The process-wide resolver: the system resolver when it initialises, else
// the own DNS client. Chosen on first use, then kept.
MxResolver& GetMxResolver();
