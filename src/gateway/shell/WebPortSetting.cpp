// See WebPortSetting.h.
#include "gateway/shell/WebPortSetting.h"

#include <cstdint>

#include "gateway/shell/WebInterface.h"
#include "platform/registry/RegistryKey.h"
#include "trace/TraceLine.h"

namespace shell {

int WebPortSetting() {
  reg::RegistryKey key;
  // A key that cannot be opened falls back to the default without a trace line, as does a value
  // that is missing or not a DWORD.
  if (reg::RegistryKey::Open(reg::Hive::kCurrentUser, "Software\\Harlund\\Pellgate", key) != reg::Status::kOk) {
    return WebInterface::kDefaultPort;
  }
  uint32_t port = 0;
  if (key.QueryDword("WebPort", port) != reg::Status::kOk) return WebInterface::kDefaultPort;
  // Only an out-of-range value is traced: 0 and 70000 both give the default.
  if (port < 1 || port > 65535) {
    TraceLine("WebPort %u is not a port; using %d", port, WebInterface::kDefaultPort);
    return WebInterface::kDefaultPort;
  }
  return static_cast<int>(port);
}

}  // namespace shell
