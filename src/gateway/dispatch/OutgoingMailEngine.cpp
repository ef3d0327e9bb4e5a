// See OutgoingMailEngine.h.
#include "gateway/dispatch/OutgoingMailEngine.h"

#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/SettingsGroups.h"
#include "mail/CSendSMTP.h"
#include "mail/MailSpoolerSettings.h"
#include "mail/SmtpSpoolRunner.h"
#include "mail/StopFlag.h"
#include "trace/TraceLine.h"

namespace dispatch {

OutgoingMailEngine::OutgoingMailEngine(GatewaySettings& settings, Clock clock)
    : settings_(settings), clock_(std::move(clock)) {
  RegisterSettingsGroup(MailSpoolerSettings::kGroupName, [](const std::string& name, const std::string& value) {
    return MailSpoolerSettings::Instance().Apply(name, value);
  });
}

OutgoingMailEngine::~OutgoingMailEngine() = default;

void OutgoingMailEngine::Tick() {
  if (!runner_) {
    const std::string spool = MailSpoolerSettings::Instance().SpoolDirectory();
    runner_ = std::make_unique<SmtpSpoolRunner>(spool, [this](CSendSMTP& mail) { PrepareSpooledMail(mail); });
    const int loaded = runner_->LoadSpoolDirectory();
    TraceLine("Outgoing mail: %d spooled mails loaded from %s", loaded, spool.c_str());
  }
  runner_->Tick(clock_ ? clock_() : std::time(nullptr));
}

void OutgoingMailEngine::RequestStop() { mail::RequestStop(); }

void OutgoingMailEngine::PrepareSpooledMail(CSendSMTP& mail) const {
  if (clock_) mail.clock = clock_;
  // A qualified name the administrator gave beats the bare host name, which
  // many mail servers refuse in HELO.
  mail.heloName = MailSpoolerSettings::Instance().Values().serverName;
  // A retried mail may carry the hook of whoever made it; this engine tells now.
  mail.onTlsFailure = messages_.activity;
  // Without a relay the mail goes to the recipients' mail exchangers, which
  // know nothing of the account's credentials.
  if (mail.smarthost.empty()) return;
  mail.port = static_cast<uint16_t>(settings_.portSmtp.load());
  mail.security = ChosenMailSecurity(settings_.smtpSecurity.Get(), SmtpSecurityForPort(mail.port));
  mail.caFile = settings_.mailCaFile.Get();
  mail.useAuth = true;
  mail.authUser = settings_.smtpUsername.Get();
  mail.authPassword = settings_.smtpPassword.Get();
}

}  // namespace dispatch
