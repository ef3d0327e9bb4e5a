// MX lookup with our own DNS client (CDNSRequest) against one configured server.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mail/CDNSRequest.h"
#include "mail/MxResolver.h"

class OwnMxResolver : public MxResolver {
 public:
  // Sets the server; an empty setting means no lookups (the domain alone).
  void Configure(const std::string& dnsServer) override;
  bool Init() override { return true; }
  std::vector<std::string> LookupMx(const std::string& domain) override;

 private:
  std::mutex mutex_;
  CDNSRequest request_;
};
