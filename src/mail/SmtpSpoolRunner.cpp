// The consumer of the retry queue.
#include "mail/SmtpSpoolRunner.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "mail/CSendSMTP.h"
#include "mail/SmtpRetryQueue.h"
#include "mail/SpoolFile.h"
#include "mail/StopFlag.h"
#include "platform/sys/AtomicFile.h"
#include "trace/TraceLine.h"

SmtpSpoolRunner::SmtpSpoolRunner(std::string spoolDirectory, Prepare prepare)
    : spoolDirectory_(std::move(spoolDirectory)), prepare_(std::move(prepare)) {}

int SmtpSpoolRunner::LoadSpoolDirectory() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  // The error-code form never throws: a missing or unreadable directory just ends the scan, and
  // the loader then works on the files found so far.
  for (fs::directory_iterator it(spoolDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string suffix = kSpoolSuffix;
    // The name must be longer than the suffix, so a file named only the suffix is ignored.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      files.push_back(it->path());
  }
  int loaded = 0;
  for (const fs::path& path : files) {
    std::string content;
    SpoolEntry entry;
    std::string error;
    if (sys::ReadWholeFile(path.string(), content)) continue;
    if (content.empty()) continue;  // a name being claimed by a writer
    if (!ParseSpoolFile(content, entry, error)) {
      TraceLine(2, "Spool file %s skipped: %s", path.c_str(), error.c_str());
      continue;
    }
    const std::string name = path.filename().string();
    // The id comes from the file name, as in "abc.msg.mime" giving "abc"; the MsgID line in the
    // file is not used.
    const std::string msgId = name.substr(0, name.size() - std::string(kSpoolSuffix).size());
    if (SmtpRetryQueue::Instance().Contains(msgId)) continue;
    auto mail = std::make_unique<CSendSMTP>();
    // Port, HELO name and credentials are not in the file; the Prepare callback fills them before
    // each attempt.
    mail->spoolDirectory = spoolDirectory_;
    mail->msgId = msgId;
    mail->sender = entry.sender;
    mail->recipients = entry.recipients;
    mail->smarthost = entry.smarthost;
    mail->scheduleTime = entry.scheduleTime;
    mail->tries = entry.tries;
    mail->offline = static_cast<uint8_t>(entry.offline);
    mail->important = static_cast<uint8_t>(entry.important);
    mail->text = std::move(entry.text);
    SmtpRetryQueue::Instance().Add(std::move(mail));
    ++loaded;
  }
  return loaded;
}

int SmtpSpoolRunner::Tick(std::time_t now) {
  // The due mails are taken once, so any mail put back into the queue during this loop waits for a
  // later Tick.
  auto due = SmtpRetryQueue::Instance().TakeDue(now);
  int attempted = 0;
  for (auto& mail : due) {
    // Once a stop is requested, each remaining due mail goes back into the queue unsent and is not
    // counted as attempted.
    if (mail::StopRequested()) {
      SmtpRetryQueue::Instance().Add(std::move(mail));
      continue;
    }
    if (prepare_) prepare_(*mail);
    ++attempted;
    // A mail whose Send succeeded is not put back here.
    if (mail->Send()) continue;
    // A stopped mail keeps its file and its place; one without any address
    // to deliver to stays in the spool directory for the administrator.
    if (mail::StopRequested())
      SmtpRetryQueue::Instance().Add(std::move(mail));
    else
      TraceLine(2, "Spooled mail %s has no recipient to deliver to, left in the spool", mail->msgId.c_str());
  }
  return attempted;
}
