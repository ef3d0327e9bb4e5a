// The print-queue side of faxsim.
#include "faxsim/FaxPrinterService.h"

#include <filesystem>

#include "faxsim/FaxsimLog.h"
#include "faxsim/HandOverLookup.h"
#include "faxsim/QueueWatcher.h"
#include "platform/print/BuiltinQueue.h"
#include "platform/print/PrinterList.h"
#include "platform/sys/SysPaths.h"

namespace faxsim {

FaxPrinterService::FaxPrinterService(std::string printer, FaxSimulator& simulator, int stopFd)
    : printer_(std::move(printer)), simulator_(simulator), stopFd_(stopFd) {}

std::string FaxPrinterService::Start() {
  print::BuiltinQueue queue(print::PrintersDirectory());
  std::optional<print::PrinterInfo> existing = queue.OpenPrinter(printer_);
  // The number is read when a job is printed, as the fax program's driver
  // does: by the time the job is sent, the gateway may have announced the
  // next mail's number under the same name. A printer made by an older
  // faxsim gets the key too.
  if (!existing || existing->arrivalKey != kHandOverKey) {
    print::PrinterInfo info;
    if (existing) {
      info = *existing;
    } else {
      info.name = printer_;
      info.driverName = "FRITZ!fax stand-in";
      info.portName = "FAXSIM:";
      info.dpi = 204;
    }
    info.arrivalKey = kHandOverKey;
    const auto added = queue.AddPrinter(info);
    if (!added.ok) return "cannot create printer " + printer_ + ": " + added.error;
    if (!existing) LogLine("created printer=\"" + printer_ + "\"");
  }
  jobsDirectory_ = sys::JoinPath(sys::JoinPath(queue.Root(), printer_), "jobs");
  if (!sys::EnsureDirectory(jobsDirectory_)) return "cannot create " + jobsDirectory_;
  ReleaseStaleClaims();
  return "";
}

void FaxPrinterService::ReleaseStaleClaims() {
  // faxsim is the one consumer of its printer, so at start every claim is
  // left from a run that ended during the job.
  print::BuiltinQueue queue(print::PrintersDirectory());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(jobsDirectory_, ec)) {
    if (entry.path().extension() != ".claimed") continue;
    print::ClaimedJob stale;
    stale.printer = printer_;
    stale.claimPath = entry.path().string();
    if (queue.ReleaseJob(stale)) LogLine("requeued job=\"" + entry.path().stem().string() + "\"");
  }
}

int FaxPrinterService::Run(bool once) {
  QueueWatcher watcher;
  if (!once) {
    // Watch before the first scan so a job that arrives in between is seen.
    if (auto error = watcher.Open(jobsDirectory_); !error.empty()) {
      LogLine("error=\"" + error + "\"");
      return 1;
    }
  }
  LogLine("ready printer=\"" + printer_ + "\"");
  do {
    if (!HandleWaitingJobs()) return 1;
  } while (!once && watcher.WaitForChange(stopFd_));
  return 0;
}

bool FaxPrinterService::HandleWaitingJobs() {
  print::BuiltinQueue queue(print::PrintersDirectory());
  while (auto job = queue.ClaimNextJob(printer_)) {
    FaxJob fax{job->documentPath, job->ticket.documentName, job->ticket.originalFileName, job->ticket.format,
               job->ticket.arrivalValue};
    const FaxReport report = simulator_.Send(fax);
    if (!report.ok()) {
      LogLine("job=" + std::to_string(job->ticket.jobId) + " error=\"" + report.error + "\"");
      queue.ReleaseJob(*job);
      return false;
    }
    LogLine("job=" + std::to_string(job->ticket.jobId) + " document=\"" + fax.documentName + "\" number=\"" +
            report.number + "\" status=" + report.status + " file=\"" + report.documentPath + "\"" +
            (report.detail.empty() ? "" : " reason=\"" + report.detail + "\""));
    queue.CompleteJob(*job);
  }
  return true;
}

}  // namespace faxsim
