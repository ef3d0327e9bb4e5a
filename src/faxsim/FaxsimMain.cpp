// faxsim: the fax program stand-in. Runs as a daemon on its fax printer, or
// as one-shot commands (receive a fax, list the journal, check the rules).
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "faxsim/FaxPrinterService.h"
#include "faxsim/FaxSimulator.h"
#include "faxsim/FaxsimLog.h"
#include "faxsim/FaxsimOptions.h"
#include "faxsim/HandOverLookup.h"
#include "faxsim/JournalListing.h"
#include "faxsim/QueueWatcher.h"
#include "gateway/import/DbfTable.h"
#include "platform/sys/AtomicFile.h"

namespace {

// A self-pipe: signals write to [1], and waits watch [0] so they can end early.
int g_stopPipe[2] = {-1, -1};  // written by the signal handler to end waits

void OnStopSignal(int) {
  const char byte = 1;
  // write is the only call in the handler, and it is async-signal-safe. With the non-blocking
  // pipe, a full pipe drops the byte rather than blocking the handler.
  [[maybe_unused]] auto ignored = write(g_stopPipe[1], &byte, 1);
}

bool InstallStopHandlers() {
  // O_CLOEXEC keeps the pipe out of spawned children such as gs. sa_flags stays 0, so there is no
  // SA_RESTART and interrupted calls return EINTR.
  if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return true;
}

std::optional<faxsim::OutcomeRules> LoadRules(const faxsim::FaxsimOptions& options) {
  std::string text;
  if (auto ec = sys::ReadWholeFile(options.rulesPath, text)) {
    // A missing rules file at the default path is accepted, leaving `text` empty. A path given
    // explicitly, or any other read error, fails.
    if (options.rulesGiven || ec != std::errc::no_such_file_or_directory) {
      std::cerr << "faxsim: " << options.rulesPath << ": " << ec.message() << "\n";
      return std::nullopt;
    }
  }
  std::string error;
  auto rules = faxsim::ParseOutcomeRules(text, error);
  if (!rules) {
    std::cerr << "faxsim: " << options.rulesPath << ": " << error << "\n";
    return std::nullopt;
  }
  // An msn given as an option overrides the one from the rules file.
  if (!options.msn.empty()) rules->msn = options.msn;
  return rules;
}

int ListJournal(const std::string& path) {
  import::DbfTable table;
  if (table.Open(path) != 0) {
    std::cerr << "faxsim: " << table.LastError() << "\n";
    return 1;
  }
  import::DbfRecord record;
  for (uint32_t i = 0; i < table.RecordCount(); ++i) {
    // Every record index is read and listed in order.
    table.ReadRecord(i, record);
    std::cout << faxsim::FormatJournalLine(record, i) << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  // Exit codes: 2 for bad options, rules or journal setup; 1 for a failure while working; 0
  // otherwise.
  const auto options = faxsim::ParseFaxsimOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::cerr << "faxsim: " << error << "\n" << faxsim::kFaxsimUsage;
    return 2;
  }
  using Command = faxsim::FaxsimOptions::Command;
  if (options->command == Command::kHelp) {
    std::cout << faxsim::kFaxsimUsage;
    return 0;
  }
  const std::string journalPath = options->journalPath.empty() ? faxsim::DefaultJournalPath() : options->journalPath;
  // Listing needs no rules, so it runs before LoadRules and works even with a broken rules file.
  if (options->command == Command::kJournal) return ListJournal(journalPath);

  auto rules = LoadRules(*options);
  if (!rules) return 2;
  if (options->command == Command::kCheckConfig) {
    std::cout << "configuration OK\n";
    return 0;
  }
  // The pipe must exist before the simulator below, whose wait reads g_stopPipe[0].
  if (!InstallStopHandlers()) {
    std::cerr << "faxsim: cannot create the stop pipe\n";
    return 1;
  }
  faxsim::FaxJournal journal;
  if (auto problem = journal.Open(journalPath); !problem.empty()) {
    std::cerr << "faxsim: journal " << journalPath << ": " << problem << "\n";
    return 2;
  }
  // A real wait that ends early on a stop, and the current time as the call start.
  faxsim::FaxSimulator simulator(
      journal, *rules, faxsim::LookupHandOverNumber,
      [](std::chrono::milliseconds d) { return faxsim::WaitUnlessStopped(g_stopPipe[0], d); },
      [] { return static_cast<int64_t>(std::time(nullptr)); });

  if (options->command == Command::kReceive) {
    const auto report = simulator.Receive(options->file, options->from, options->station, options->msn);
    if (!report.ok()) {
      std::cerr << "faxsim: " << report.error << "\n";
      return 1;
    }
    faxsim::LogLine("received from=\"" + options->from + "\" msn=\"" + options->msn + "\" file=\"" +
                    report.documentPath + "\" record=" + std::to_string(report.journalIndex));
    return 0;
  }
  if (options->command == Command::kBurst) {
    // Each fax has its own copy of the document and its own number, so each
    // is a record of its own. A sent one's KOMMENTAR is "burst<i>" with the
    // file's extension.
    const std::string name = faxsim::FileNamePart(options->file);
    const auto dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    // Per-fax syncing is off for the burst. One sync follows at the end, and also on failure, so
    // what was written so far reaches the disk.
    simulator.SetSyncWrites(false);
    for (long i = 0; i < options->count; ++i) {
      // The number is counted up from `from` by i: "0406000" with i = 12 gives "0406012".
      const std::string number = faxsim::CountedNumber(options->from, static_cast<unsigned long>(i));
      const auto report =
          options->sent ? simulator.RecordSent(options->file, number, "burst" + std::to_string(i) + extension)
                        : simulator.Receive(options->file, number, options->station, options->msn);
      if (!report.ok()) {
        std::cerr << "faxsim: fax " << i << ": " << report.error << "\n";
        ::sync();
        return 1;
      }
    }
    ::sync();
    faxsim::LogLine(std::string(options->sent ? "sent" : "received") + " a burst of " +
                    std::to_string(options->count) + " faxes from=\"" + options->from + "\"");
    return 0;
  }

  std::string abortError;
  // Only the daemon path gets here; receive and burst have already returned. Records left at "1"
  // by an earlier run become "9" with ERROR "interrupted".
  const int interrupted = journal.AbortUnfinished("interrupted", abortError);
  if (interrupted < 0) {
    std::cerr << "faxsim: journal " << journalPath << ": " << abortError << "\n";
    return 2;
  }
  if (interrupted > 0) faxsim::LogLine("finished " + std::to_string(interrupted) + " interrupted call(s) as aborted");
  faxsim::FaxPrinterService service(options->printer, simulator, g_stopPipe[0]);
  if (auto problem = service.Start(); !problem.empty()) {
    std::cerr << "faxsim: " << problem << "\n";
    return 2;
  }
  faxsim::LogLine("journal=\"" + journalPath + "\"");
  // Run returns 1 when a job's journal write failed, and 0 when stopped or after one pass with
  // `once`.
  return service.Run(options->once);
}
