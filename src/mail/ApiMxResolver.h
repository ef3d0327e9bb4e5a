// MX lookup through the system resolver (libresolv res_nquery), which also
// falls back to TCP for truncated answers.
#pragma once

#include <resolv.h>

#include <mutex>
#include <string>
#include <vector>

#include "mail/MxResolver.h"

class ApiMxResolver : public MxResolver {
 public:
  ApiMxResolver() = default;
  ~ApiMxResolver() override;
  ApiMxResolver(const ApiMxResolver&) = delete;
  ApiMxResolver& operator=(const ApiMxResolver&) = delete;

  // A numeric "address" or "address:port" replaces the system's name
  // servers; a name that is not a literal address is ignored (traced).
  void Configure(const std::string& dnsServer) override;
  // res_ninit; false when the system resolver cannot be set up.
  bool Init() override;
  std::vector<std::string> LookupMx(const std::string& domain) override;

 private:
  void ApplyServer();

  std::mutex mutex_;
  struct __res_state state_ {};
  bool ready_ = false;
  std::string server_;
};
