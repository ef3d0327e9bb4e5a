// The gateway's sender of spooled outgoing mail: on the worker's first pass it
// queues whatever the spool directory holds (mail left by an earlier run), and
// every pass sends the mails whose time has come. Spool files carry only the
// relay's name, so port and credentials come from the external mail account.
#pragma once

#include <ctime>
#include <functional>
#include <memory>

#include "gateway/dispatch/UserMessages.h"
#include "gateway/shell/GatewayEngine.h"

class CSendSMTP;
class GatewaySettings;
class SmtpSpoolRunner;

namespace dispatch {

class OutgoingMailEngine : public shell::PeriodicEngine {
 public:
  using Clock = std::function<std::time_t()>;

  // Registers the "MailSpooler" settings group, so make it before the
  // settings load. `clock` defaults to the wall clock; tests bring their own.
  explicit OutgoingMailEngine(GatewaySettings& settings, Clock clock = {});
  // Where a TLS refusal by the account's server is told.
  void SetMessages(UserMessages messages) { messages_ = std::move(messages); }
  ~OutgoingMailEngine() override;

  void Tick() override;
  // Ends a running SMTP session or DNS query at its next step.
  void RequestStop() override;

  // Fills what a spooled mail does not carry from the current settings.
  void PrepareSpooledMail(CSendSMTP& mail) const;

 private:
  GatewaySettings& settings_;
  Clock clock_;
  UserMessages messages_;
  std::unique_ptr<SmtpSpoolRunner> runner_;  // made on the first pass, after the settings load
};

}  // namespace dispatch
