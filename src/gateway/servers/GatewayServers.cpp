// See GatewayServers.h.
#include "gateway/servers/GatewayServers.h"

GatewayServers::GatewayServers(GatewaySettings& settings, SmtpLimits smtpLimits)
    : tls_(settings),
      smtp_(settings, smtpLimits),
      pop3_(settings),
      smtps_(settings, smtpLimits, /*implicitTls=*/true),
      pop3s_(settings, /*implicitTls=*/true) {
  // penalty_ and tls_ are declared before the servers, so they exist when handed out here; all
  // four servers share them, so logon failures count across every port.
  for (SmtpServer* smtp : {&smtp_, &smtps_}) {
    smtp->SetAuthPenalty(&penalty_);
    smtp->SetTls(&tls_);
  }
  for (Pop3Server* pop3 : {&pop3_, &pop3s_}) {
    pop3->SetAuthPenalty(&penalty_);
    pop3->SetTls(&tls_);
  }
}
