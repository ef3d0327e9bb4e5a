// The DNS answer decoder must stop on any datagram: no over-read, no endless
// pointer chase, and no MX answer without a target name.
#include <cstdint>
#include <cstdlib>

#include "mail/CDNSRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDNSRequest request;
  request.Received(data, size);
  for (const DnsAnswer& answer : request.Answers()) {
    if (answer.type == CDNSRequest::kTypeMx && answer.description.rfind("DnsQueryMX ", 0) != 0) std::abort();
    if (answer.name.size() > 255 || answer.target.size() > 255) std::abort();
  }
  return 0;
}
