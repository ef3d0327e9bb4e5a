// The engine that turns mails into faxes: every pass it takes the mails of the
// inbound spool, checks the sender, finds the fax number, saves the printable
// parts of the mail as files and prints them to the fax printer, the number
// handed to the fax program just before each print.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/dispatch/FaxPrinterControl.h"
#include "gateway/dispatch/NotificationSender.h"
#include "gateway/dispatch/PrintDriver.h"
#include "gateway/dispatch/UserMessages.h"
#include "gateway/shell/GatewayEngine.h"

class CFaxResponses;
class CMimePart;
class GatewaySettings;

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
};

class FaxDispatcher : public shell::DispatchEngine {
 public:
  explicit FaxDispatcher(DispatcherEnvironment environment);

  void Prepare() override;
  void Reload() override;
  // Once a second: with interval N the spool is checked every N + 2 ticks,
  // the first time on the second tick.
  void Tick() override;
  void CheckForFaxMail();
  void ProcessMailFile(const std::string& path, const std::string& printer);
  void ProcessMail(std::string_view text, const std::string& printer);

  // The per-mail working directory of the last mail (tests look there).
  const std::string& LastWorkDirectory() const { return workDirectory_; }

 private:
  struct MailWork;
  void CollectPart(MailWork& work, CMimePart& part);
  void CollectTextPlain(MailWork& work, CMimePart& part);
  void CollectTextHtml(MailWork& work, CMimePart& part);
  void CollectAttachment(MailWork& work, CMimePart& part);
  void CollectTopLevel(MailWork& work, CMimePart& root, const std::string& topType, const std::string& topSubtype);
  void PrintFiles(MailWork& work, const std::string& printer);
  bool MakeWorkDirectory();
  void Activity(const std::string& text) const { environment_.messages.Activity(text); }
  uint32_t Ticks() const;

  DispatcherEnvironment environment_;
  int32_t countdown_ = 0;
  std::string currentSubject_;
  std::string coverPagePath_;
  std::string mainTextFile_;
  std::string mainHtmlFile_;
  std::string workDirectory_;
};

}  // namespace dispatch
