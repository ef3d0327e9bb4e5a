// Mail exchangers from our own query, in answer order, then the domain.
#include "mail/OwnMxResolver.h"

#include "trace/TraceLine.h"

void OwnMxResolver::Configure(const std::string& dnsServer) {
  std::lock_guard<std::mutex> lock(mutex_);
  request_.SetServer(dnsServer);
}

std::vector<std::string> OwnMxResolver::LookupMx(const std::string& domain) {
  std::vector<std::string> hosts;
  // The lock covers both the query and the reading of its answers, because request_ holds the
  // answers of the last query.
  std::lock_guard<std::mutex> lock(mutex_);
  // With no server configured, no query is made and the result is the domain alone.
  if (!request_.Server().empty()) {
    request_.MXLookup(domain);
    TraceLine("look up host completed");
    for (const DnsAnswer& answer : request_.Answers())
      if (answer.type == CDNSRequest::kTypeMx) hosts.push_back(answer.target);
  }
  hosts.push_back(domain);
  return hosts;
}
