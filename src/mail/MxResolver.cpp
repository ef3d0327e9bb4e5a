// Chooses the process-wide resolver once.
#include "mail/MxResolver.h"

#include <memory>
#include <mutex>

#include "mail/ApiMxResolver.h"
#include "mail/OwnMxResolver.h"

MxResolver& GetMxResolver() {
  static std::unique_ptr<MxResolver> chosen;
  static std::once_flag once;
  // The first caller runs the choice while any concurrent first callers wait; Init runs only once,
  // and if it fails OwnMxResolver is used.
  std::call_once(once, [] {
    auto api = std::make_unique<ApiMxResolver>();
    if (api->Init())
      chosen = std::move(api);
    else
      chosen = std::make_unique<OwnMxResolver>();
  });
  return *chosen;
}
