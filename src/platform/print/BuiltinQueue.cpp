// See BuiltinQueue.h.
#include "platform/print/BuiltinQueue.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/print/JobCounter.h"
#include "platform/registry/RegistryKey.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SyncBatch.h"
#include "platform/sys/SysPaths.h"

namespace print {
namespace {

namespace fs = std::filesystem;

// What the arrival key holds for a job: the value named after its document
// name, else the key's default value; nothing when neither is a text.
std::optional<std::string> ReadArrivalValue(const std::string& keyPath, const std::string& documentName) {
  reg::RegistryKey key;
  if (reg::RegistryKey::Open(reg::Hive::kCurrentUser, keyPath, key) != reg::Status::kOk) return std::nullopt;
  std::string value;
  reg::Status status = key.QueryString(documentName, value);
  // The default value is tried only when the named value is absent. Any other failure of the named
  // value, such as a value that is not text, gives nullopt without a fallback.
  if (status == reg::Status::kNotFound) status = key.QueryString("", value);
  if (status != reg::Status::kOk) return std::nullopt;
  return value;
}

constexpr const char* kSettingsFile = "printer.conf";
constexpr const char* kDefaultFile = "default-printer";
constexpr const char* kSequenceFile = "next-job-id";
constexpr const char* kLockFile = ".lock";

// Holds an exclusive flock on a file for the lifetime of the object.
class FileLock {
 public:
  // O_CREAT makes the lock file on first use. If open or flock fails, fd_ stays or becomes -1, so
  // Held() is false.
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // LOCK_EX blocks until every other holder in any process has closed its descriptor.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Returns the number before `suffix`. For example, "42.ticket" gives 42. ".ticket" alone,
// "4a.ticket", "-1.ticket" and a number too large for uint64_t all give nullopt, because
// from_chars must consume the whole stem without error.
std::optional<uint64_t> StemNumber(const std::string& fileName, const std::string& suffix) {
  if (fileName.size() <= suffix.size() || fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  std::string stem = fileName.substr(0, fileName.size() - suffix.size());
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), n);
  if (ec != std::errc() || p != stem.data() + stem.size()) return std::nullopt;
  return n;
}

// Splits at either slash kind, so "C:\docs\a.txt" and "/tmp/a.txt" both give "a.txt".
std::string FileNamePart(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string CurrentUserName() {
  char buf[4096];
  passwd pw{};
  passwd* found = nullptr;
  // The 4096-byte buffer holds the passwd strings. If the lookup fails, finds no entry or the
  // buffer is too small, the name comes from $USER, and it is empty when that is unset.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string UtcTimestampNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  // "2024-01-02T03:04:05Z" is 20 characters plus the terminator, well inside 32.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

BuiltinQueue::BuiltinQueue(std::string root) : root_(std::move(root)) {}

std::string BuiltinQueue::PrinterDir(const std::string& name) const { return sys::JoinPath(root_, name); }
std::string BuiltinQueue::JobsDir(const std::string& name) const { return sys::JoinPath(PrinterDir(name), "jobs"); }

std::vector<std::string> BuiltinQueue::PrinterNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  // Any directory error ends the loop quietly, so a missing root gives an empty list. Every
  // subdirectory counts as a printer, whether or not it has settings.
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

PrintResult BuiltinQueue::AddPrinter(const PrinterInfo& info) {
  if (std::string why = ValidatePrinterInfo(info); !why.empty()) return PrintResult::Failure(why);
  // The jobs folder is made before the settings are written, so a printer whose settings exist can
  // take jobs at once.
  if (!sys::EnsureDirectory(JobsDir(info.name)))
    return PrintResult::Failure("cannot create " + JobsDir(info.name) + ": " + std::strerror(errno));
  auto ec = sys::WriteFileAtomically(sys::JoinPath(PrinterDir(info.name), kSettingsFile), FormatPrinterSettings(info));
  if (ec) return PrintResult::Failure("cannot write the settings of \"" + info.name + "\": " + ec.message());
  return PrintResult::Success();
}

std::optional<PrinterInfo> BuiltinQueue::OpenPrinter(const std::string& name) const {
  // Refusing '/' and the dot names keeps PrinterDir exactly one level below root_. A lookup by
  // name can neither leave the root nor name the root itself.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(PrinterDir(name), ec)) return std::nullopt;
  std::string text;
  // A printer directory without settings file is a printer with the defaults.
  (void)sys::ReadWholeFile(sys::JoinPath(PrinterDir(name), kSettingsFile), text);
  return ParsePrinterSettings(name, text);
}

std::string BuiltinQueue::DefaultPrinter() const {
  std::string name;
  // ReadWholeFile returns a true error code on failure, so a missing file means no default.
  if (sys::ReadWholeFile(sys::JoinPath(root_, kDefaultFile), name)) return {};
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  // SetDefaultPrinter stores the name with a trailing newline, which the loop above strips. The
  // printer is checked again because its directory may have gone since.
  return OpenPrinter(name) ? name : std::string();
}

PrintResult BuiltinQueue::SetDefaultPrinter(const std::string& name) {
  if (!OpenPrinter(name)) return PrintResult::Failure("no printer named \"" + name + "\"");
  auto ec = sys::WriteFileAtomically(sys::JoinPath(root_, kDefaultFile), name + "\n");
  if (ec) return PrintResult::Failure("cannot store the default printer: " + ec.message());
  return PrintResult::Success();
}

std::vector<uint64_t> BuiltinQueue::WaitingJobIds(const std::string& printer) const {
  std::vector<uint64_t> ids;
  std::error_code ec;
  // Only ".ticket" files count, so claimed jobs and tickets set aside as ".bad" are not waiting.
  // The ids are sorted as numbers, so job 10 follows job 9 rather than job 1.
  for (fs::directory_iterator it(JobsDir(printer), ec), end; !ec && it != end; it.increment(ec)) {
    if (auto id = StemNumber(it->path().filename().string(), ".ticket")) ids.push_back(*id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

PrintResult BuiltinQueue::Submit(const std::string& printer, const std::string& document,
                                 const std::string& documentName, const std::string& originalFileName,
                                 const std::string& format) {
  const std::optional<PrinterInfo> info = OpenPrinter(printer);
  if (!info) return PrintResult::Failure("no printer named \"" + printer + "\"");
  const std::string jobs = JobsDir(printer);
  if (!sys::EnsureDirectory(jobs)) return PrintResult::Failure("cannot create " + jobs);

  // The lock is held until Submit returns. It covers the id choice and the file writes, so two
  // submitters cannot pick the same id.
  FileLock lock(sys::JoinPath(PrinterDir(printer), kLockFile));
  if (!lock.Held()) return PrintResult::Failure("cannot lock the queue of \"" + printer + "\"");

  // The next id is above the counter and above every job on disk, so a lost
  // counter file never makes an id repeat while jobs still wait.
  uint64_t onDisk = 1;
  std::error_code dirEc;
  for (fs::directory_iterator it(jobs, dirEc), end; !dirEc && it != end; it.increment(dirEc)) {
    std::string file = it->path().filename().string();
    for (const char* suffix : {".ticket", ".claimed", ".document"}) {
      if (auto id = StemNumber(file, suffix)) onDisk = std::max(onDisk, *id + 1);
    }
  }
  std::error_code counterEc;
  // The scan above yields one more than the highest id found. For example, 3.ticket and 7.claimed
  // give onDisk = 8, and with no jobs it stays 1.
  const uint64_t next = JobCounter(sys::JoinPath(PrinterDir(printer), kSequenceFile)).Next(onDisk, counterEc);
  if (counterEc) return PrintResult::Failure("cannot advance the job counter: " + counterEc.message());

  JobTicket ticket;
  ticket.jobId = next;
  ticket.documentName = documentName;
  // Only the last path component is kept, so the ticket never carries the submitter's directories.
  ticket.originalFileName = FileNamePart(originalFileName);
  ticket.user = CurrentUserName();
  ticket.submitted = UtcTimestampNow();
  ticket.format = format;
  ticket.size = document.size();
  // The registry is read only for printers whose settings name an arrival key. A missing key or
  // value leaves arrivalValue empty.
  if (!info->arrivalKey.empty()) ticket.arrivalValue = ReadArrivalValue(info->arrivalKey, documentName);

  const std::string stem = sys::JoinPath(jobs, JobFileStem(next));
  // In a batch both files wait for its commit, which renames the ticket
  // last: the job appears whole, and durable, with the other jobs.
  if (sys::SyncBatch* batch = sys::SyncBatch::Current()) {
    // The document is listed before the ticket, in the same order as the unbatched path below.
    if (auto ec = batch->StageFiles({{stem + ".document", document}, {stem + ".ticket", FormatJobTicket(ticket)}}))
      return PrintResult::Failure("cannot write the job: " + ec.message());
    // The id is returned before the batch commits, so the job is not yet visible to PendingJobs or
    // ClaimNextJob.
    return PrintResult::Success(next);
  }
  // Both files are on disk before their names, and one directory sync makes
  // both names last: the job is durable when Submit returns. A crash before
  // that may leave a ticket whose document is missing, but then the caller
  // never heard of the job and submits it again.
  if (auto ec = sys::WriteFileBeforeDirectorySync(stem + ".document", document))
    return PrintResult::Failure("cannot write the job document: " + ec.message());
  // The document was written first, so a consumer that sees a ticket finds its document already
  // there. If the ticket fails, the document is removed so no part of the job stays.
  if (auto ec = sys::WriteFileBeforeDirectorySync(stem + ".ticket", FormatJobTicket(ticket))) {
    ::unlink((stem + ".document").c_str());
    return PrintResult::Failure("cannot write the job ticket: " + ec.message());
  }
  sys::SyncDirectory(jobs);
  return PrintResult::Success(next);
}

std::vector<JobTicket> BuiltinQueue::PendingJobs(const std::string& printer) const {
  std::vector<JobTicket> tickets;
  for (uint64_t id : WaitingJobIds(printer)) {
    std::string text;
    // A ticket that cannot be read is skipped, for instance one claimed between the listing and
    // the read. A ticket that does not parse is skipped but left in place.
    if (sys::ReadWholeFile(sys::JoinPath(JobsDir(printer), JobFileStem(id) + ".ticket"), text)) continue;
    if (auto t = ParseJobTicket(text)) tickets.push_back(*t);
  }
  return tickets;
}

std::optional<ClaimedJob> BuiltinQueue::ClaimNextJob(const std::string& printer) {
  for (uint64_t id : WaitingJobIds(printer)) {
    const std::string stem = sys::JoinPath(JobsDir(printer), JobFileStem(id));
    ClaimedJob job;
    job.printer = printer;
    job.documentPath = stem + ".document";
    job.claimPath = stem + ".claimed";
    // Another consumer may have won this one: then try the next.
    if (std::rename((stem + ".ticket").c_str(), job.claimPath.c_str()) != 0) continue;
    std::string text;
    // A read error and a parse failure are treated alike.
    auto parsed = sys::ReadWholeFile(job.claimPath, text) ? std::nullopt : ParseJobTicket(text);
    if (!parsed) {
      // An unreadable ticket would block the queue forever; set it aside.
      std::rename(job.claimPath.c_str(), (stem + ".bad").c_str());
      continue;
    }
    job.ticket = *parsed;
    return job;
  }
  return std::nullopt;
}

bool BuiltinQueue::CompleteJob(const ClaimedJob& job) {
  // ENOENT counts as removed, so completing a job twice still succeeds. Both unlinks always run,
  // so a failure on the document does not keep the claim file.
  bool documentGone = ::unlink(job.documentPath.c_str()) == 0 || errno == ENOENT;
  bool claimGone = ::unlink(job.claimPath.c_str()) == 0 || errno == ENOENT;
  return documentGone && claimGone;
}

bool BuiltinQueue::ReleaseJob(const ClaimedJob& job) {
  // The ".claimed" suffix is swapped for ".ticket", so "…/12.claimed" becomes "…/12.ticket". The
  // job keeps its id and so its place in the sorted queue.
  std::string ticketPath = job.claimPath.substr(0, job.claimPath.size() - std::strlen(".claimed")) + ".ticket";
  return std::rename(job.claimPath.c_str(), ticketPath.c_str()) == 0;
}

}  // namespace print
