// See FaxDispatcher.h. The collection of printable parts is in
// FaxDispatcherCollect.cpp.
#include "gateway/dispatch/FaxDispatcher.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "gateway/dispatch/FaxDispatcherWork.h"
#include "gateway/dispatch/FaxNumbers.h"
#include "gateway/dispatch/SenderAuthorisation.h"
#include "gateway/import/CFaxResponses.h"
#include "gateway/shell/GatewaySettings.h"
#include "mail/CMailMessage.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace fs = std::filesystem;

namespace dispatch {

FaxDispatcher::FaxDispatcher(DispatcherEnvironment environment) : environment_(std::move(environment)) {}

uint32_t FaxDispatcher::Ticks() const {
  return environment_.tickCount ? environment_.tickCount() : static_cast<uint32_t>(sys::TickCountMs());
}

void FaxDispatcher::Prepare() {
  if (environment_.printerControl) environment_.printerControl->EnsureHandOverKeys();
}

void FaxDispatcher::Reload() {
  for (PrintDriver* driver : environment_.drivers) driver->Reload();
}

void FaxDispatcher::Tick() {
  int32_t old = countdown_;
  countdown_ = old - 1;
  if (old >= 0) return;
  if (environment_.setStatusLine) environment_.setStatusLine("Checking for faxmail");
  CheckForFaxMail();
  countdown_ = environment_.settings->faxSpoolTime.load();
}

void FaxDispatcher::CheckForFaxMail() {
  std::string inbound = sys::JoinPath(environment_.settings->spoolDirectory.Get(), "Incomming");
  std::vector<fs::path> mails;
  std::error_code ec;
  for (fs::directory_iterator it(inbound, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".eml" && it->is_regular_file(ec)) mails.push_back(it->path());
  }
  // Oldest first, so mails are faxed in the order they arrived.
  std::sort(mails.begin(), mails.end(), [](const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    auto ta = fs::last_write_time(a, ea), tb = fs::last_write_time(b, eb);
    return ta != tb ? ta < tb : a < b;
  });
  std::string printer = environment_.settings->printerName.Get();
  for (const fs::path& mail : mails) {
    ProcessMailFile(mail.string(), printer);
    // Deleted only now: a crash while processing leaves the mail to be done again.
    fs::remove(mail, ec);
  }
}

void FaxDispatcher::ProcessMailFile(const std::string& path, const std::string& printer) {
  std::string text;
  if (sys::ReadWholeFile(path, text)) return;
  ProcessMail(text, printer);
}

bool FaxDispatcher::MakeWorkDirectory() {
  std::string root = environment_.temporaryRoot.empty() ? sys::TempDirectory() : environment_.temporaryRoot;
  std::string pattern = sys::JoinPath(root, "pellgate-mail-XXXXXX");
  if (!::mkdtemp(pattern.data())) {
    workDirectory_.clear();
    return false;
  }
  workDirectory_ = pattern;
  return true;
}

void FaxDispatcher::ProcessMail(std::string_view text, const std::string& printer) {
  mainTextFile_.clear();
  mainHtmlFile_.clear();
  if (environment_.printerControl) environment_.printerControl->RebuildCoverPageList();

  // Up to the first NUL, as the spool text always was.
  text = text.substr(0, text.find('\0'));
  CMailMessage message;
  message.Parse(text);
  std::string sender = message.fromAddress;
  currentSubject_ = message.subject;
  Activity("Mail From: " + sender);

  std::string rememberedStatus = environment_.statusLine ? environment_.statusLine() : std::string();
  if (environment_.printerControl) environment_.printerControl->EnsureHandOverKeys();

  if (!IsSenderAllowed(sender, *environment_.settings, environment_.saveSettings)) {
    if (environment_.notifier)
      environment_.notifier->SendNotification(environment_.settings->templateNoAuth.Get(), {}, sender);
    Activity("Sender " + sender + " not allowed to fax");
    return;
  }

  std::vector<std::string> numbers;
  for (const CMailHeader& header : message.headers)
    if (header.name == "x-faxrecip") numbers.push_back(FaxNumberFromAddress(header.value));
  if (numbers.empty()) {
    for (const CMailAddress& recipient : message.recipients) {
      std::string number = FaxNumberFromAddress(recipient.address);
      if (!number.empty()) numbers.push_back(number);
    }
    if (numbers.empty()) {
      std::string number = FaxNumberFromAddress(message.subject);
      if (!number.empty()) numbers.push_back(number);
    }
  }
  for (const std::string& number : numbers) Activity("Sending fax to " + number);

  if (!numbers.empty() && MakeWorkDirectory()) {
    if (environment_.printerControl) {
      coverPagePath_ = environment_.printerControl->CoverPageForSender(sender);
      std::string bySubject = environment_.printerControl->CoverPageFromSubject(message.subject);
      if (!bySubject.empty()) coverPagePath_ = bySubject;
      if (environment_.setStatusLine) environment_.setStatusLine(bySubject);
    }
    MailWork work{sender, workDirectory_, numbers.front(), {}, 0};
    if (message.root) CollectTopLevel(work, *message.root, message.topType, message.topSubtype);
    PrintFiles(work, printer);
  }
  if (environment_.setStatusLine && environment_.statusLine) environment_.setStatusLine(rememberedStatus);
}

void FaxDispatcher::PrintFiles(MailWork& work, const std::string& printer) {
  // The HTML version of a body wins over its plain-text alternative.
  if (!mainHtmlFile_.empty() && !mainTextFile_.empty()) {
    std::error_code ec;
    fs::remove(mainTextFile_, ec);
  }
  for (const std::string& path : work.printList) {
    if (path.empty()) continue;
    bool printed = false;
    for (PrintDriver* driver : environment_.drivers) {
      Activity("Driver: " + driver->Name());
      if (::access(path.c_str(), R_OK) != 0 || !driver->CanPrint(path)) continue;
      Activity(" driver can print");
      if (environment_.printerControl) environment_.printerControl->SetFaxNumberForDocument(path, work.faxNumber);
      int result = driver->Print(printer, path, coverPagePath_);
      if (result != 0) TraceLine("Driver %s returned %d for %s", driver->Name().c_str(), result, path.c_str());
      coverPagePath_.clear();
      printed = true;
      break;
    }
    if (!printed) Activity("Can not print " + path);
  }
}

}  // namespace dispatch
