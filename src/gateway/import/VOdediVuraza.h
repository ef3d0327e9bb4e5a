// The fax import engine: mirrors the fax program's journal into the send and
// receive folders of the default mail store, tells senders whether their fax
// went out and forwards received faxes to their users. Its notification mails
// (fax received, sent, aborted, sender not allowed) are composed from a
// template and delivered into a fax user's local POP3 mailbox or through the
// external SMTP account.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/dispatch/NotificationSender.h"
#include "gateway/dispatch/ContactFaxDirectory.h"
#include "gateway/dispatch/UserMessages.h"
#include "mapi/MapiWrapper.h"

class GatewaySettings;
class CFaxResponses;
struct RecordMailParts;

// The value of one journal field by name, empty when unknown; absent when
// there is no journal record.
using JournalFieldLookup = std::function<std::string(std::string_view name)>;

// A fax folder's contents table as the last pass read it, taken over by the
// next pass while the store's change number for the folder stays the same.
struct KeptFolderRows {
  std::string folderId;
  int64_t changeNumber = -1;  // -1: none known, read again
  std::vector<mapi::ULONG> columns;
  MapiRowSet rows;
};

class VOdediVuraza : public dispatch::NotificationSender {
 public:
  VOdediVuraza(GatewaySettings& settings, dispatch::UserMessages messages);

  // Copies the template; "#NAME#" is replaced by the journal field NAME (a '#'
  // without a closing one runs to the end of the text).
  static std::string ExpandTemplate(std::string_view templateText, const JournalFieldLookup& record);

  // The whole mail text for one notification (subject from the first line).
  // `faxDetails`, the filed message's plain-text body (the journal fields),
  // follows the template's text after a blank line when not empty.
  std::string ComposeNotification(const std::string& templateText, const JournalFieldLookup& record,
                                  const std::vector<std::string>& attachments, const std::string& recipient,
                                  const std::string& faxDetails = {}) const;

  // The import side. Without a session no pass runs; without a queue no
  // outcome notices are sent.
  void SetSession(MapiSession session) { session_ = std::move(session); }
  bool HasSession() const { return static_cast<bool>(session_); }
  void SetFaxQueue(CFaxResponses* queue) { queue_ = queue; }
  void SetStatusWindow(std::function<void(const std::string&)> show) { status_ = std::move(show); }
  // "de" names the default folders "Eingang"/"Ausgang", anything else
  // "Incomming"/"Outgoing".
  void SetLanguage(std::string language) { language_ = std::move(language); }
  // Where the records are keyed from (the computer's network name by default).
  void SetComputerName(std::string name) { computerName_ = std::move(name); }

  // Once a second: counts down and runs an unforced pass when it passes zero.
  void Tick();
  int Countdown() const { return countdown_; }
  void SetCountdown(int value) { countdown_ = value; }
  // One pass over the whole journal; force runs it even when the journal's
  // change time is the one seen last. Passes never overlap.
  void ImportPass(int force);
  // True when the journal's last-write time differs from the one kept in the
  // settings, or the file cannot be opened. The new time is noted; the
  // settings take it when the pass is over (CommitJournalTime).
  bool JournalChanged(const std::string& path);
  // Keeps the time JournalChanged noted in the settings and saves them.
  void CommitJournalTime();
  // When no receive or send folder is set: "Fax" with its two folders below
  // the default store's top, their ids saved. False with an activity line
  // when the store refuses.
  bool EnsureFaxFolders();
  ContactFaxDirectory& Contacts() { return contacts_; }

  // Composes and delivers. Local delivery goes to "Outgoing/<alias>" of the
  // user whose e-mail equals the recipient exactly (the Outgoing directory
  // itself for no user); a user marked external gets it through the external
  // mail account, and a failed attempt there goes to the outgoing spool for
  // its retries (or a failure mail to the account). Errors become activity
  // lines; nothing is thrown.
  // True when the mail was handed over (written to the mailbox, or accepted
  // or spooled for the external account).
  bool SendMail(const std::string& templateText, const JournalFieldLookup& record,
                const std::vector<std::string>& attachments, const std::string& recipient,
                const std::string& faxDetails = {});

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
  void ShowStatus(const std::string& text) {
    if (status_) status_(text);
  }
  void RunPass(int force);
  // The outcome notice the fax queue holds for a sent fax; true when one is
  // owed and could not be handed over.
  bool SendOutcomeNotice(const RecordMailParts& parts);
  // Hands the received fax to everyone in `owed` (one a line) and saves in
  // the message who is left; true when someone is.
  bool SettleForwards(CGenMapiPropPtr& message, mapi::ULONG forwardTag, const RecordMailParts& parts,
                      std::string& owed);
  // Between passes: tries again only the mails the last pass could not
  // hand over, without reading the journal or the folders whole.
  void RetryUndelivered(const std::string& journalPath);
  void NoteUndelivered(const std::string& key, const std::string& what);
  void NoteDelivered(const std::string& key, const std::string& what);

  GatewaySettings& settings_;
  dispatch::UserMessages messages_;
  std::string lastDelivered_;

  MapiSession session_;
  CFaxResponses* queue_ = nullptr;
  std::function<void(const std::string&)> status_;
  std::string language_ = "de";
  std::string computerName_;
  int countdown_ = 0;
  std::mutex passMutex_;
  std::optional<std::pair<int32_t, int32_t>> seenJournalTime_;  // high, low
  std::string journalProblemTold_;
  ContactFaxDirectory contacts_;
  KeptFolderRows keptReceive_, keptSend_;
  // A mail the last pass could not hand over: its record and, for a
  // received fax, the message that keeps who is still owed it.
  struct PendingMail {
    uint32_t index;
    std::string key;
    bool notice;
    EntryId message;
  };
  std::vector<PendingMail> pending_;
  bool owedKnown_ = false;  // a pass has looked since the start
  std::set<std::string> undelivered_;  // told as not delivered: record key, mail
};
