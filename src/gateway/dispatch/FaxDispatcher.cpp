// See FaxDispatcher.h. The collection of printable parts is in
// FaxDispatcherCollect.cpp.
#include "gateway/dispatch/FaxDispatcher.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "gateway/dispatch/CoverPages.h"
#include "gateway/dispatch/ExternalMailbox.h"
#include "gateway/dispatch/FaxDispatcherWork.h"
#include "gateway/dispatch/FaxNumbers.h"
#include "gateway/dispatch/NoticeTexts.h"
#include "gateway/dispatch/SenderAuthorisation.h"
#include "gateway/shell/AddActivity.h"
#include "gateway/import/CFaxResponses.h"
#include "gateway/shell/GatewaySettings.h"
#include "mail/CMailMessage.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SyncBatch.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace fs = std::filesystem;

namespace dispatch {

FaxDispatcher::FaxDispatcher(DispatcherEnvironment environment) : environment_(std::move(environment)) {}

// The environment's clock when one is given, otherwise the system tick count cut to 32 bits.
uint32_t FaxDispatcher::Ticks() const {
  return environment_.tickCount ? environment_.tickCount() : static_cast<uint32_t>(sys::TickCountMs());
}

void FaxDispatcher::Prepare() {
  if (environment_.printerControl) environment_.printerControl->EnsureHandOverKeys();
}

void FaxDispatcher::Reload() {
  for (PrintDriver* driver : environment_.drivers) driver->Reload();
}

// The check runs only when the value before the decrement was already negative. Example: after a
// reset to faxSpoolTime 3, calls see 3, 2, 1, 0 and -1, so the check comes on the fifth call, that
// is, every faxSpoolTime + 2 calls.
void FaxDispatcher::Tick() {
  int32_t old = countdown_;
  countdown_ = old - 1;
  if (old >= 0) return;
  if (environment_.setStatusLine) environment_.setStatusLine("Checking for faxmail");
  CheckForFaxMail();
  countdown_ = environment_.settings->faxSpoolTime.load();
}

// "fax_123.eml" gives "123". A bare ".eml" stays as it is, since the suffix is cut only from names
// longer than four characters.
std::string MailIdOfSpoolFile(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  if (name.rfind("fax_", 0) == 0) name.erase(0, 4);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) name.resize(name.size() - 4);
  return name;
}

void FaxDispatcher::CheckForFaxMail() {
  // Mails already in the spool go first. The spool is processed a second time only when the
  // external fetch actually spooled something.
  ProcessInboundSpool();
  // Collected mails go through the spool, so they are safe on disk before
  // they leave the server; they are faxed in this same pass.
  GatewaySettings& settings = *environment_.settings;
  if (settings.useProxy.load() != 0) {
    ExternalAccount account{settings.pop3Server.Get(), settings.portPop3.load(), settings.pop3User.Get(),
                            settings.pop3Password.Get(),
                            ChosenMailSecurity(settings.pop3Security.Get(), Pop3SecurityForPort(settings.portPop3.load())),
                            settings.mailCaFile.Get()};
    if (FetchExternalMail(account, settings.spoolDirectory.Get(), environment_.messages) > 0) ProcessInboundSpool();
  }
}

// Runs at the start of every pass, before anything new is read, so a batch cut off by a crash is
// finished first. A record that fails for another reason stays where it is and is tried again on
// the next pass; NoticeForAdministrator keeps that from repeating the notice.
void FaxDispatcher::FinishInterruptedCommit(const std::string& redoPath) {
  std::vector<std::string> removed;
  std::error_code ec = sys::RedoSyncBatch(redoPath, &removed);
  if (ec == std::errc::illegal_byte_sequence) {
    // Unreadable: set aside, so it is neither acted on nor written over.
    std::error_code moved;
    fs::rename(redoPath, redoPath + ".bad", moved);
    NoticeForAdministrator("The record of an interrupted print batch cannot be read and was set aside as " + redoPath +
                           ".bad: mails of that batch may be faxed twice");
  } else if (ec) {
    NoticeForAdministrator("The interrupted print batch of " + redoPath + " cannot be finished: " + ec.message());
  }
  if (!removed.empty()) TraceLine("finished an interrupted print batch: %zu mails done", removed.size());
}

void FaxDispatcher::ProcessInboundSpool() {
  const std::string spoolRoot = environment_.settings->spoolDirectory.Get();
  std::string inbound = sys::JoinPath(spoolRoot, "Incomming");
  const std::string redoPath = sys::JoinPath(spoolRoot, kBatchRecordName);
  FinishInterruptedCommit(redoPath);
  std::vector<fs::path> mails;
  std::error_code ec;
  // A listing error ends the loop quietly; the mails found up to that point are still processed.
  for (fs::directory_iterator it(inbound, ec), end; !ec && it != end; it.increment(ec)) {
    // Every ".eml" entry, readable or not: one that cannot be read goes to
    // "Failed" instead of waiting unseen for ever.
    std::error_code typeEc;
    // An entry whose type cannot be read counts as not a directory and is taken.
    if (it->path().extension() == ".eml" && !it->is_directory(typeEc)) mails.push_back(it->path());
  }
  // Oldest first, so mails are faxed in the order they arrived.
  std::sort(mails.begin(), mails.end(), [](const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    // Symlinks sort as oldest. On error the error_code overload of last_write_time gives
    // file_time_type::min(), so those files sort first too. Ties are broken by path, so the order
    // is total.
    auto ta = fs::symlink_status(a, ea).type() == fs::file_type::symlink ? fs::file_time_type::min()
                                                                         : fs::last_write_time(a, ea);
    auto tb = fs::symlink_status(b, eb).type() == fs::file_type::symlink ? fs::file_time_type::min()
                                                                         : fs::last_write_time(b, eb);
    return ta != tb ? ta < tb : a < b;
  });
  std::string printer = environment_.settings->printerName.Get();
  bool anyKept = false;
  // The jobs, fax queue entries and hand-over values of several mails share
  // one round of syncs; a mail leaves the spool only once its jobs are durable.
  sys::SyncBatch batch(redoPath);
  std::vector<std::pair<std::string, MailOutcome>> processed;
  auto batchStart = std::chrono::steady_clock::now();
  for (const fs::path& mail : mails) {
    // Mails that failed to leave the spool earlier in this run are skipped until restart.
    if (stuck_.count(mail.string())) continue;
    MailOutcome outcome = ProcessMailFile(mail.string(), printer);
    anyKept |= outcome.disposition == MailDisposition::kKeep;
    // Only a finished mail names its path for removal; kept and failed mails end their unit with
    // an empty name, so the batch removes nothing for them.
    batch.EndUnit(outcome.disposition == MailDisposition::kDone ? mail.string() : std::string());
    processed.emplace_back(mail.string(), std::move(outcome));
    // Bounded, so jobs reach the fax program soon even in a long pass.
    if (processed.size() >= kBatchMails || std::chrono::steady_clock::now() - batchStart >= kBatchTime) {
      CommitBatch(batch, processed);
      batchStart = std::chrono::steady_clock::now();
    }
  }
  // Commits the remainder; processed is empty when the last mail just triggered a commit.
  CommitBatch(batch, processed);
  // A pass with nothing waiting: causes noticed before are gone, and a new
  // occurrence deserves a new notice.
  if (!anyKept) noticesGiven_.clear();
}

// The batch's removed list says which kDone mails are really gone from the spool. A finished mail
// still there after a commit error just waits for the next pass. Without an error it is marked
// stuck for this run. Failed mails are moved out only here, after the commit.
void FaxDispatcher::CommitBatch(sys::SyncBatch& batch, std::vector<std::pair<std::string, MailOutcome>>& processed) {
  batch.Commit();
  // Print commands commit the batch too (their own jobs must come after it).
  const std::error_code ec = batch.TakeFirstError();
  const std::vector<std::string> removed = batch.TakeRemoved();
  std::size_t waiting = 0;
  for (const auto& [path, outcome] : processed) {
    switch (outcome.disposition) {
      case MailDisposition::kDone:
        if (std::find(removed.begin(), removed.end(), path) != removed.end()) break;
        // Not durable: faxed again on the next pass, from the start.
        if (ec) {
          ++waiting;
          break;
        }
        stuck_.insert(path);
        NoticeForAdministrator("Mail " + MailIdOfSpoolFile(path) + " could not be removed from the spool");
        break;
      case MailDisposition::kKeep:
        break;
      case MailDisposition::kFailed:
        MoveToFailed(path, outcome.reason);
        break;
    }
  }
  // The count is part of the text, so a different count gets a new notice despite the
  // deduplication.
  if (waiting > 0)
    NoticeForAdministrator("The print jobs of " + std::to_string(waiting) + " mails could not be made durable (" +
                           ec.message() + "): faxes wait in the spool");
  // The faxes still go out; what is lost is the entry that tells each sender
  // whether it did, once the gateway restarts.
  if (!processed.empty() && environment_.faxQueue) {
    const bool failed = environment_.faxQueue->LastSaveFailed();
    if (failed && !faxQueueFailureTold_)
      environment_.messages.Notice("The fax queue " + environment_.faxQueue->Path() +
                                   " cannot be written: after a restart the senders of the faxes printed since will "
                                   "not be told whether they went out");
    // Tracks the current state, so the notice comes once per run of failed saves, and again after
    // a success followed by a new failure.
    faxQueueFailureTold_ = failed;
  }
  processed.clear();
}

void FaxDispatcher::MoveToFailed(const std::string& path, const std::string& reason) {
  shell::ActivityMailScope scope(MailIdOfSpoolFile(path));
  std::string failed = sys::JoinPath(environment_.settings->spoolDirectory.Get(), "Failed");
  std::string name = fs::path(path).filename().string();
  std::string target = sys::JoinPath(failed, name);
  std::error_code ec;
  // An earlier failed mail of the same name stays as it is.
  for (int n = 1; fs::symlink_status(target, ec).type() != fs::file_type::not_found && n < 1000; ++n)
    target = sys::JoinPath(failed, name + "." + std::to_string(n));
  // Short-circuit order: the Failed directory, then the reason file beside the target
  // (WriteFileAtomically returns no error on success), and only then the rename of the mail
  // itself. The comma operator runs the rename and then tests its error.
  bool moved = sys::EnsureDirectory(failed) &&
               !sys::WriteFileAtomically(target + ".reason", reason + "\n") &&
               (fs::rename(path, target, ec), !ec);
  if (!moved) {
    // Never processed again this run: the same failure would repeat every pass.
    stuck_.insert(path);
    environment_.messages.Notice("Mail " + MailIdOfSpoolFile(path) + " failed (" + reason +
                                 ") and could not be moved to " + failed + (ec ? ": " + ec.message() : ""));
    return;
  }
  environment_.messages.Notice("Mail " + MailIdOfSpoolFile(path) + " moved to " + target + ": " + reason);
}

MailOutcome FaxDispatcher::ProcessMailFile(const std::string& path, const std::string& printer) {
  std::string mailId = MailIdOfSpoolFile(path);
  shell::ActivityMailScope scope(mailId);
  std::string text;
  // An unreadable spool file fails at once instead of being retried every pass.
  if (std::error_code error = sys::ReadWholeFile(path, text))
    return {MailDisposition::kFailed, "the spool file cannot be read: " + error.message()};
  try {
    return ProcessMail(text, printer, mailId);
  } catch (const std::exception& e) {
    TraceLine("Fatal error in FaxDispatcher::ProcessMail: %s", e.what());
    // A throw skips ProcessMail's own cleanup, so the working directory is removed here.
    RemoveWorkDirectory();
    return {MailDisposition::kFailed, std::string("processing failed: ") + e.what()};
  } catch (...) {
    TraceLine("Fatal error in FaxDispatcher::ProcessMail");
    RemoveWorkDirectory();
    return {MailDisposition::kFailed, "processing failed"};
  }
}

bool FaxDispatcher::MakeWorkDirectory() {
  std::string root = environment_.temporaryRoot.empty() ? sys::TempDirectory() : environment_.temporaryRoot;
  std::string pattern = sys::JoinPath(root, "pellgate-mail-XXXXXX");
  // On failure workDirectory_ is cleared, so RemoveWorkDirectory does nothing afterwards.
  if (!::mkdtemp(pattern.data())) {
    workDirectory_.clear();
    return false;
  }
  workDirectory_ = pattern;
  return true;
}

void FaxDispatcher::RemoveWorkDirectory() {
  // The print queue holds its own copy of every submitted document.
  if (workDirectory_.empty()) return;
  std::error_code ec;
  fs::remove_all(workDirectory_, ec);
  if (ec) TraceLine("cannot remove %s: %s", workDirectory_.c_str(), ec.message().c_str());
  workDirectory_.clear();
}

void FaxDispatcher::NoticeForAdministrator(const std::string& text) {
  // Each text reaches the messages only once, until ProcessInboundSpool clears noticesGiven_ after
  // a pass that kept nothing; repeats go only to the trace.
  if (!noticesGiven_.insert(text).second) {
    TraceLine("%s", text.c_str());
    return;
  }
  environment_.messages.Notice(text);
}

MailOutcome FaxDispatcher::ProcessMail(std::string_view text, const std::string& printer, const std::string& mailId) {
  // Per-mail state from the previous mail is reset before parsing.
  mainTextFile_.clear();
  mainHtmlFile_.clear();
  mailId_ = mailId;
  if (environment_.printerControl) environment_.printerControl->RebuildCoverPageList();

  // Up to the first NUL, as the spool text always was.
  text = text.substr(0, text.find('\0'));
  CMailMessage message;
  message.Parse(text);
  std::string rememberedStatus = environment_.statusLine ? environment_.statusLine() : std::string();
  MailOutcome outcome = ProcessParsedMail(message, printer, mailId);
  // The wait counter of a mail survives only while the mail keeps waiting, so a later retry of the
  // same id starts again from zero.
  if (outcome.disposition != MailDisposition::kKeep) driverWaits_.erase(mailId);
  RemoveWorkDirectory();
  // Restores the status line that was shown before the mail, since cover page selection overwrites
  // it.
  if (environment_.setStatusLine && environment_.statusLine) environment_.setStatusLine(rememberedStatus);
  return outcome;
}

MailOutcome FaxDispatcher::ProcessParsedMail(CMailMessage& message, const std::string& printer,
                                             const std::string& mailId) {
  std::string sender = message.fromAddress;
  currentSubject_ = message.subject;
  Activity("Mail From: " + sender);

  if (environment_.printerControl) environment_.printerControl->EnsureHandOverKeys();

  if (!IsSenderAllowed(sender, *environment_.settings, environment_.saveSettings)) {
    if (environment_.notifier)
      environment_.notifier->SendNotification(environment_.settings->templateNoAuth.Get(), {}, sender);
    Activity("Sender " + sender + " not allowed to fax");
    return {};
  }

  std::vector<std::string> numbers;
  // Every X-Faxrecip header is taken, even when it yields an empty number. Recipients are used
  // only when there is no such header, and the subject only when neither gives a number.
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

  // Only the first number found goes into the jobs; the others are only logged.
  MailWork work{sender, {}, numbers.empty() ? std::string() : numbers.front(), {}, 0, {}, {}, {}};
  if (numbers.empty()) {
    work.noNumber = "no fax number was found in the X-Faxrecip header, the recipients or the subject";
    Activity("No fax number in mail " + (mailId.empty() ? std::string("from ") + sender : mailId));
    ReportToSender(work, message);
    return {};
  }
  // A printer that is not there would lose every job: the mail waits for it.
  if (environment_.printerTrouble) {
    if (std::string trouble = environment_.printerTrouble(printer); !trouble.empty()) {
      NoticeForAdministrator(trouble + ": faxes wait in the spool");
      return {MailDisposition::kKeep, trouble};
    }
  }
  if (!MakeWorkDirectory()) {
    std::string why = std::string("cannot make a working directory: ") + std::strerror(errno);
    NoticeForAdministrator(why + ": faxes wait in the spool");
    return {MailDisposition::kKeep, why};
  }
  work.directory = workDirectory_;
  if (environment_.printerControl) {
    coverPagePath_ = environment_.printerControl->CoverPageForSender(sender);
    std::string bySubject = environment_.printerControl->CoverPageFromSubject(message.subject);
    // A cover page named by the subject overrides the sender's.
    if (!bySubject.empty()) coverPagePath_ = bySubject;
    if (environment_.setStatusLine) environment_.setStatusLine(bySubject);
    PrepareCoverPage(message, work);
  }
  if (message.root) CollectTopLevel(work, *message.root, message.topType, message.topSubtype);
  if (!work.writeError.empty()) {
    // Queue entries made while collecting are dropped, since the mail is tried again from the
    // start.
    ForgetQueueEntries(work);
    std::string why = "cannot write working files: " + work.writeError;
    NoticeForAdministrator(why + ": faxes wait in the spool");
    return {MailDisposition::kKeep, why};
  }
  MailOutcome outcome = PrintFiles(work, printer);
  if (outcome.disposition == MailDisposition::kKeep) {
    ForgetQueueEntries(work);
    NoticeForAdministrator(outcome.reason + ": faxes wait in the spool");
    return outcome;
  }
  ReportToSender(work, message);
  return outcome;
}

void FaxDispatcher::PrepareCoverPage(const CMailMessage& message, const MailWork& work) {
  if (coverPagePath_.empty()) return;
  std::error_code ec;
  // A missing cover page is replaced by the default one only when that is a different, existing
  // file; otherwise the fax goes without a cover page.
  if (!fs::is_regular_file(coverPagePath_, ec)) {
    std::string fallback = environment_.printerControl->DefaultCoverPage();
    bool haveFallback = !fallback.empty() && fallback != coverPagePath_ && fs::is_regular_file(fallback, ec);
    Activity("Cover page " + coverPagePath_ + " not found: " +
             (haveFallback ? "the fax goes with " + fallback : std::string("the fax goes without one")));
    NoticeForAdministrator("Cover page " + coverPagePath_ + " of " + work.sender + " not found");
    coverPagePath_ = haveFallback ? fallback : std::string();
    if (coverPagePath_.empty()) return;
  }
  std::string rtf;
  if (sys::ReadWholeFile(coverPagePath_, rtf)) return;  // the text driver says it cannot read it
  // The sender's address stands in when the mail has no display name.
  CoverPageFields fields{message.fromName.empty() ? work.sender : message.fromName, work.sender, work.faxNumber,
                         message.dateText, message.subject};
  // A copy filled for this mail, in its working directory.
  std::string filled = sys::JoinPath(work.directory, "cover-" + fs::path(coverPagePath_).filename().string());
  // The filled copy replaces the cover page path only when WriteWorkingFile reports no error;
  // otherwise the unfilled original is used.
  if (!sys::WriteWorkingFile(filled, FillCoverPageFields(rtf, fields))) coverPagePath_ = filled;
}

MailOutcome FaxDispatcher::PrintFiles(MailWork& work, const std::string& printer) {
  // The HTML version of a body wins over its plain-text alternative.
  std::string alternative;
  if (!mainHtmlFile_.empty() && !mainTextFile_.empty()) {
    std::error_code ec;
    fs::remove(mainTextFile_, ec);
    alternative = mainTextFile_;
  }
  bool anyHandedOver = false;
  for (const PrintItem& item : work.printList) {
    const std::string& path = item.path;
    if (path.empty()) continue;
    bool printed = false;
    bool counts = item.written && path != alternative;
    // Drivers are tried in order. The first one that can read the file and accepts it gets the
    // document, and the break ends the search whatever the result.
    for (PrintDriver* driver : environment_.drivers) {
      Activity("Driver: " + driver->Name());
      if (::access(path.c_str(), R_OK) != 0 || !driver->CanPrint(path)) continue;
      Activity(" driver can print");
      if (environment_.printerControl) environment_.printerControl->SetFaxNumberForDocument(path, work.faxNumber);
      int result = driver->Print(printer, path, coverPagePath_);
      printed = true;
      if (result == kPrinted) {
        // The cover page goes with the first document that prints only.
        coverPagePath_.clear();
        anyHandedOver = true;
        work.report.push_back({item.name, true, {}});
      } else if (result == kPrintLater && !anyHandedOver && ++driverWaits_[mailId_] < kMaxDriverWaits) {
        // Nothing of this mail is in the queue yet: it can wait whole, but
        // not for ever (a document the converter never finishes).
        return {MailDisposition::kKeep, driver->LastFailure()};
      } else {
        TraceLine("Driver %s returned %d for %s", driver->Name().c_str(), result, path.c_str());
        if (driver->LastFailureIsAdministrators())
          NoticeForAdministrator("Document " + item.name + " was not faxed: " + driver->LastFailure());
        work.report.push_back({item.name, false, driver->LastFailure()});
        ForgetQueueEntry(path);
      }
      break;
    }
    if (!printed) {
      Activity("Can not print " + path);
      // Only parts that were written out are reported to the sender.
      if (counts) work.report.push_back({item.name, false, "no print method takes this type"});
      ForgetQueueEntry(path);
    }
  }
  return {};
}

void FaxDispatcher::ForgetQueueEntry(const std::string& path) {
  // A document that never reached the print queue will never be reported sent or aborted.
  int index = environment_.faxQueue->FindByFileName(fs::path(path).filename().string());
  if (index < 0) return;
  environment_.faxQueue->RemoveAt(index);
  environment_.faxQueue->Save();
}

void FaxDispatcher::ForgetQueueEntries(const MailWork& work) {
  for (const PrintItem& item : work.printList) ForgetQueueEntry(item.path);
}

void FaxDispatcher::ReportToSender(const MailWork& work, const CMailMessage& message) {
  const std::string& language = environment_.language;
  auto said = [&language](const std::string& english) { return NoticeText(english, language); };
  std::string faxed, notFaxed;
  for (const DocumentReport& document : work.report) {
    if (document.faxed) faxed += "  - " + said(document.name) + "\r\n";
    else notFaxed += "  - " + said(document.name) + ": " + said(document.reason) + "\r\n";
  }
  // With no number, a single line about the whole message replaces the list.
  if (!work.noNumber.empty()) {
    notFaxed = "  - " + said("the whole message") + ": " + said(work.noNumber) + "\r\n";
  } else if (faxed.empty() && notFaxed.empty()) {
    notFaxed = "  - " + said("the whole message") + ": " + said("it holds nothing that can be faxed") + "\r\n";
  }
  // A report goes out only when something was not faxed.
  if (notFaxed.empty()) return;  // everything went to the fax program
  if (faxed.empty()) faxed = "  - " + said("nothing") + "\r\n";

  std::string templateText = environment_.settings->templateNotFaxed.Get();
  std::string sender = work.sender;
  Activity("Telling " + sender + " what was not faxed");
  if (!environment_.notifier) return;
  if (templateText.empty()) {
    NoticeForAdministrator("mail_notfaxed.txt is empty: senders are not told what was not faxed");
    return;
  }
  // Copies that the lambda captures by reference; they stay alive for the whole SendReport call.
  // Names not listed here are filled with an empty string.
  std::string mailId = mailId_, subject = message.subject, date = message.dateText, number = work.faxNumber;
  environment_.notifier->SendReport(
      templateText,
      [&](std::string_view name) -> std::string {
        if (name == "MAILID") return mailId;
        if (name == "SUBJECT") return subject;
        if (name == "DATE") return date;
        if (name == "NUMBER") return number;
        if (name == "FAXED") return faxed;
        if (name == "NOTFAXED") return notFaxed;
        return {};
      },
      sender);
}

}  // namespace dispatch
