// Validation of a loaded settings record for `pellgate --check-config`:
// names each value the gateway cannot work with.
#pragma once

#include <string>
#include <vector>

#include "gateway/shell/GatewaySettings.h"

// One line per problem ("ProxySMTP 70000 is not a TCP port"); empty when
// the configuration is fine.
std::vector<std::string> CheckSettings(const GatewaySettings& settings);
