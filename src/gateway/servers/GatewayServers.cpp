// See GatewayServers.h.
#include "gateway/servers/GatewayServers.h"

GatewayServers::GatewayServers(GatewaySettings& settings, SmtpLimits smtpLimits)
    : smtp_(settings, smtpLimits), pop3_(settings) {
  smtp_.SetAuthPenalty(&penalty_);
  pop3_.SetAuthPenalty(&penalty_);
}
