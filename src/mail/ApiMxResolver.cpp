// res_nquery for type MX, answer records walked in order with ns_parserr.
#include "mail/ApiMxResolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>

#include <cstdlib>
#include <vector>

#include "mail/DnsServerAddress.h"
#include "trace/TraceLine.h"

// Only a successful res_ninit is paired with res_nclose.
ApiMxResolver::~ApiMxResolver() {
  if (ready_) res_nclose(&state_);
}

bool ApiMxResolver::Init() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Repeated calls keep the first state; a server given to Configure earlier is applied here.
  if (ready_) return true;
  if (res_ninit(&state_) != 0) return false;
  ready_ = true;
  ApplyServer();
  return true;
}

void ApiMxResolver::Configure(const std::string& dnsServer) {
  std::lock_guard<std::mutex> lock(mutex_);
  server_ = dnsServer;
  // Before Init the address is only stored.
  if (ready_) ApplyServer();
}

// Callers hold mutex_. For an empty or unusable address state_ is left untouched, so servers set
// by an earlier call stay.
void ApiMxResolver::ApplyServer() {
  if (server_.empty()) return;
  DnsServerAddress address;
  sockaddr_in ipv4{};
  if (!ParseDnsServerAddress(server_, address) ||
      inet_pton(AF_INET, address.host.c_str(), &ipv4.sin_addr) != 1) {
    TraceLine(2, "ApiMxResolver: DNS server %s is not an IPv4 address, system servers kept",
              server_.c_str());
    return;
  }
  ipv4.sin_family = AF_INET;
  ipv4.sin_port = htons(static_cast<uint16_t>(std::atoi(address.port.c_str())));
  // Only the first slot is replaced and the count cut to one, so only this server is queried.
  state_.nsaddr_list[0] = ipv4;
  state_.nscount = 1;
}

std::vector<std::string> ApiMxResolver::LookupMx(const std::string& domain) {
  std::vector<std::string> hosts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<unsigned char> answer(65536);
    const int length = ready_ ? res_nquery(&state_, domain.c_str(), ns_c_in, ns_t_mx, answer.data(),
                                           static_cast<int>(answer.size()))
                              : -1;
    ns_msg message;
    if (length > 0 && ns_initparse(answer.data(), length, &message) == 0) {
      const int count = ns_msg_count(message, ns_s_an);
      for (int i = 0; i < count; ++i) {
        ns_rr record;
        // A record that fails to parse ends the walk; hosts found before it stay.
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) break;
        // The rdata starts with a 2-byte preference, so a name needs at least 3 bytes; the + 2
        // below skips the preference. Hosts keep answer order, not preference order.
        if (ns_rr_type(record) != ns_t_mx || ns_rr_rdlen(record) < 3) continue;
        char name[NS_MAXDNAME];
        if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record) + 2,
                               name, sizeof name) < 0)
          continue;
        hosts.emplace_back(name);
      }
    }
  }
  // The domain itself is always the last candidate, even when the lookup failed or Init never ran.
  hosts.push_back(domain);
  return hosts;
}
