// The engine that turns mails into faxes: every pass it takes the mails of the
// inbound spool, checks the sender, finds the fax number, saves the printable
// parts of the mail as files and prints them to the fax printer, the number
// handed to the fax program just before each print.
//
// Every mail ends accounted for: its faxes handed to the print queue, or its
// sender told what was not faxed and why; a passing cause (printer missing,
// disk full, converter busy) keeps it in the spool for a later pass; a mail
// that cannot be read or whose processing fails goes to "Failed" beside
// "Incomming" with the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/dispatch/FaxPrinterControl.h"
#include "gateway/dispatch/NotificationSender.h"
#include "gateway/dispatch/PrintDriver.h"
#include "gateway/dispatch/UserMessages.h"
#include "gateway/shell/GatewayEngine.h"
#include "mapi/MapiWrapper.h"

class CFaxResponses;
class CMailMessage;
class CMimePart;
class GatewaySettings;
namespace sys {
class SyncBatch;
}

namespace dispatch {

struct DispatcherEnvironment {
  GatewaySettings* settings = nullptr;
  CFaxResponses* faxQueue = nullptr;
  std::vector<PrintDriver*> drivers;           // in the order they are asked
  FaxPrinterControl* printerControl = nullptr;
  NotificationSender* notifier = nullptr;
  UserMessages messages;
  std::function<std::string()> statusLine;     // may be empty
  std::function<void(const std::string&)> setStatusLine;
  std::function<void()> saveSettings;
  std::function<uint32_t()> tickCount;         // milliseconds; the system's when empty
  std::string temporaryRoot;                   // per-mail directories are made below it
  std::string language = "en";                // of the sender's notices: "de" or "en"
  // Why the fax printer cannot take jobs now (empty when it can).
  std::function<std::string(const std::string& printer)> printerTrouble;
};

// What became of one mail.
enum class MailDisposition {
  kDone,    // faxed, or its sender was told why not: the spool file goes
  kKeep,    // a passing cause: tried again on a later pass
  kFailed,  // unreadable, or processing failed: moved to "Failed"
};

struct MailOutcome {
  MailDisposition disposition = MailDisposition::kDone;
  std::string reason;  // for kKeep and kFailed
};

// The mail id of a spool file "fax_XXXX.eml": "XXXX".
std::string MailIdOfSpoolFile(const std::string& path);

class FaxDispatcher : public shell::DispatchEngine {
 public:
  explicit FaxDispatcher(DispatcherEnvironment environment);
  ~FaxDispatcher() override;

  void Prepare() override;
  void Reload() override;
  // Once a second: with interval N the spool is checked every N + 2 ticks,
  // the first time on the second tick.
  void Tick() override;
  void CheckForFaxMail();
  MailOutcome ProcessMailFile(const std::string& path, const std::string& printer);
  // `mailId` goes into the notices; lines of the activity list get it from
  // the caller's ActivityMailScope.
  MailOutcome ProcessMail(std::string_view text, const std::string& printer, const std::string& mailId = {});

  // The per-mail working directory of the last mail (tests look there).
  const std::string& LastWorkDirectory() const { return workDirectory_; }

 private:
  struct MailWork;
  void ProcessInboundSpool();
  // Finishes a batch that a crash interrupted after its record was written.
  void FinishInterruptedCommit(const std::string& redoPath);
  // Makes the batch's jobs durable, then lets its mails go: done ones leave
  // the spool (the commit removed them), failed ones go to "Failed".
  void CommitBatch(sys::SyncBatch& batch, std::vector<std::pair<std::string, MailOutcome>>& processed);
  void CollectPart(MailWork& work, CMimePart& part);
  void CollectTextPlain(MailWork& work, CMimePart& part);
  void CollectTextHtml(MailWork& work, CMimePart& part);
  // `report`: false for a container whose content is reported on its own.
  void CollectAttachment(MailWork& work, CMimePart& part, bool report = true);
  void CollectTnef(MailWork& work, CMimePart& part);
  void CollectOutlookMessage(MailWork& work, CMimePart& part);
  void PrintOutlookMessage(MailWork& work, mapi::IMessage* message);
  // The mail store session: logged on when a mail first needs it and kept.
  bool LogonOnDemand();
  CGenMapiPropPtr NewStoreMessage();
  void CollectTopLevel(MailWork& work, CMimePart& root, const std::string& topType, const std::string& topSubtype);
  MailOutcome PrintFiles(MailWork& work, const std::string& printer);
  MailOutcome ProcessParsedMail(CMailMessage& message, const std::string& printer, const std::string& mailId);
  void ReportToSender(const MailWork& work, const CMailMessage& message);
  void PrepareCoverPage(const CMailMessage& message, const MailWork& work);
  void NoticeForAdministrator(const std::string& text);
  void MoveToFailed(const std::string& path, const std::string& reason);
  void RemoveWorkDirectory();
  void ForgetQueueEntries(const MailWork& work);
  void ForgetQueueEntry(const std::string& path);
  bool MakeWorkDirectory();
  void Activity(const std::string& text) const { environment_.messages.Activity(text); }
  uint32_t Ticks() const;

  // A batch is committed after this many mails or this long, whichever
  // comes first.
  static constexpr std::size_t kBatchMails = 32;
  static constexpr std::chrono::milliseconds kBatchTime{1000};
  // The redo record of a batch being committed, in the spool root.
  static constexpr const char* kBatchRecordName = "dispatch.redo";

  DispatcherEnvironment environment_;
  int32_t countdown_ = 0;
  std::string currentSubject_;
  std::string coverPagePath_;
  std::string mainTextFile_;
  std::string mainHtmlFile_;
  std::string workDirectory_;
  std::string mailId_;
  // Administrator notices already given for a cause still present: one
  // notice per cause, not one per pass or mail.
  std::set<std::string> noticesGiven_;
  bool faxQueueFailureTold_ = false;  // until a write of the fax queue succeeds again
  // Spool files that could neither be processed nor moved away.
  std::set<std::string> stuck_;
  // Passes a mail waited because a print driver said "later"; after
  // kMaxDriverWaits its document counts as not printed.
  static constexpr int kMaxDriverWaits = 5;
  std::map<std::string, int> driverWaits_;
  MapiSession session_;
  bool mapiInitialized_ = false;
};

}  // namespace dispatch
