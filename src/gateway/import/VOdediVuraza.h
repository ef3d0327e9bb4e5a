// The fax import engine's mail sender: notification mails composed from a
// template (fax received, sent, aborted, sender not allowed) and delivered
// into a fax user's local POP3 mailbox or through the external SMTP account.
// The import pass over the fax journal is not part of this class yet.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/dispatch/NotificationSender.h"
#include "gateway/dispatch/UserMessages.h"

class GatewaySettings;

// The value of one journal field by name, empty when unknown; absent when
// there is no journal record.
using JournalFieldLookup = std::function<std::string(std::string_view name)>;

class VOdediVuraza : public dispatch::NotificationSender {
 public:
  VOdediVuraza(GatewaySettings& settings, dispatch::UserMessages messages);

  // Copies the template; "#NAME#" is replaced by the journal field NAME (a '#'
  // without a closing one runs to the end of the text).
  static std::string ExpandTemplate(std::string_view templateText, const JournalFieldLookup& record);

  // The whole mail text for one notification (subject from the first line).
  std::string ComposeNotification(const std::string& templateText, const JournalFieldLookup& record,
                                  const std::vector<std::string>& attachments, const std::string& recipient) const;

  // Composes and delivers. Local delivery goes to "Outgoing/<alias>" of the
  // user whose e-mail equals the recipient exactly (the Outgoing directory
  // itself for no user); a user marked external gets it through the external
  // mail account, and a failed attempt there goes to the outgoing spool for
  // its retries (or a failure mail to the account). Errors become activity
  // lines; nothing is thrown.
  void SendMail(const std::string& templateText, const JournalFieldLookup& record,
                const std::vector<std::string>& attachments, const std::string& recipient);

  void SendNotification(const std::string& templateText, const std::vector<std::string>& attachments,
                        const std::string& recipient) override {
    SendMail(templateText, nullptr, attachments, recipient);
  }
  void SendReport(const std::string& templateText, const Fields& fields, const std::string& recipient) override {
    SendMail(templateText, fields, {}, recipient);
  }

  // Where the last local delivery was written (empty when none).
  const std::string& LastDeliveredFile() const { return lastDelivered_; }

 private:
  bool DeliverLocally(const std::string& mailbox, const std::string& mailText);
  bool DeliverExternally(const std::string& recipient, const std::string& mailText);

  GatewaySettings& settings_;
  dispatch::UserMessages messages_;
  std::string lastDelivered_;
};
