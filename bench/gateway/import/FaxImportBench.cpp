// The import pass over a large journal against the real store in a temporary
// HOME: the first import (every record becomes a message, with its fax
// document attached when there is one) and then passes over the unchanged
// journal, which must make no store call per record. Half the records are
// sent faxes, half received ones; there are no fax users and no queued
// senders, so no mail is written and the figures are the filing alone.
// Each case runs once (first import is not repeatable in place). The first
// unchanged pass in a process reads the folders' tables; the three after it
// may answer from what the pass kept, and the best of those is given too.
//
// FAX_IMPORT_BENCH_DIR=<dir> keeps each case's HOME in <dir>/<records>-<bytes>
// instead of a temporary one. When that holds a finished first import, the
// case goes straight to the unchanged passes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "faxsim/FaxJournal.h"
#include "gateway/import/CFaxResponses.h"
#include "gateway/import/DbfWriter.h"
#include "gateway/import/VOdediVuraza.h"
#include "gateway/shell/GatewaySettings.h"
#include "mapi/MapiWrapper.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/sys/AtomicFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds of this process: on a shared machine the wall time of a short
// pass says more about the neighbours than about the pass.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Written once the first import is over; its presence means "prepared".
constexpr const char* kPreparedMarker = "first-import-done";

// The case's HOME and whether it already holds a finished first import.
struct BenchHome {
  std::string path;
  bool prepared = false;
  bool keep = false;
};

BenchHome MakeBenchHome(uint32_t records, std::size_t documentBytes) {
  BenchHome home;
  if (const char* dir = std::getenv("FAX_IMPORT_BENCH_DIR"); dir && *dir) {
    home.path = std::string(dir) + "/" + std::to_string(records) + "-" + std::to_string(documentBytes);
    home.keep = true;
    std::error_code ec;
    home.prepared = fs::exists(home.path + "/" + kPreparedMarker, ec);
    // A half-made one (stopped during its first import) starts again.
    if (!home.prepared) fs::remove_all(home.path, ec);
    fs::create_directories(home.path, ec);
    if (ec) std::abort();
    return home;
  }
  home.path = (fs::temp_directory_path() / "fax_import_bench_XXXXXX").string();
  if (!mkdtemp(home.path.data())) std::abort();
  return home;
}

void WriteJournal(const std::string& journalPath, const std::string& faxDir, uint32_t records,
                  std::size_t documentBytes) {
  import::DbfWriter journal;
  journal.SetSyncWrites(false);
  if (!journal.Open(journalPath, faxsim::JournalFieldSpecs()).empty()) std::abort();
  const std::string document(documentBytes, 'F');
  for (uint32_t i = 0; i < records; ++i) {
    const bool received = i % 2 == 0;
    const std::string file = faxDir + "/fax_" + std::to_string(i) + ".pdf";
    if (documentBytes > 0 && sys::WriteWorkingFile(file, document)) std::abort();
    char start[16];
    std::snprintf(start, sizeof start, "%02u:%02u:%02u", i / 3600 % 24, i / 60 % 60, i % 60);
    auto r = journal.Append({{"DATUM", "20261213"}, {"ZEIT", "10:00"}, {"RUFNUMMER", std::to_string(40000000 + i)},
                             {"MYNUMBER", "0401234"}, {"DATEI", file},
                             {"KOMMENTAR", "doc" + std::to_string(i) + ".txt"}, {"PAGES", "3"},
                             {"STATUS", received ? "a" : "2"}, {"FAXDATUM", "13.12.2026"},
                             {"FAXSTART", start}, {"FAXSPEED", "14400"}, {"SENDTRY", "1"}});
    if (!r.ok()) std::abort();
  }
}

uintmax_t TreeBytes(const std::string& dir) {
  uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
    if (entry.is_regular_file(ec)) total += entry.file_size(ec);
  return total;
}

// args: records, document bytes per record (0: no document)
void BM_FaxImport(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const auto documentBytes = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    const BenchHome bench = MakeBenchHome(records, documentBytes);
    const std::string& home = bench.path;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    mapi::MAPIInitialize(nullptr);
    bool created = false;
    std::string problem;
    if (mapi::EnsureDefaultProfile(created, problem) != mapi::S_OK) std::abort();
    mapi::IMAPISession* raw = nullptr;
    if (mapi::MAPILogonEx(0, nullptr, "", mapi::MAPI_USE_DEFAULT, &raw) != mapi::S_OK) std::abort();

    GatewaySettings& s = Settings();
    const std::string faxDir = home + "/fax";
    fs::create_directories(faxDir);
    s.journalPath.Set(faxDir + "/FritzFax.dbf");
    s.spoolDirectory.Set(home + "/spool");
    // A prepared store's "Fax" folders are found again by name.
    for (SettingText* id : {&s.receiveFolderEntryId, &s.receiveFolderStoreId, &s.sendFolderEntryId,
                            &s.sendFolderStoreId})
      id->Set("");
    s.faxUsers.Set({});
    s.countryCode.Set("+49");
    s.cityCode.Set("40");

    if (!bench.prepared) {
      WriteJournal(s.journalPath.Get(), faxDir, records, documentBytes);
      ::sync();
    }

    CFaxResponses queue;
    std::string error;
    queue.Load(home + "/faxqueue.dat", error);
    {
      VOdediVuraza importer(s, {[](const std::string&) {}, [](const std::string&) {}});
      importer.SetSession(MapiSession(raw));
      importer.SetFaxQueue(&queue);
      importer.SetComputerName("bench");

      auto begin = Clock::now();
      if (!bench.prepared) {
        importer.ImportPass(1);
        const double first = Seconds(Clock::now() - begin);
        state.counters["first_import_s"] = first;
        state.counters["first_records_per_s"] = records / first;
        if (bench.keep && sys::WriteFileAtomically(home + "/" + kPreparedMarker, std::to_string(first) + "\n"))
          std::abort();
      }

      begin = Clock::now();
      double cpu = CpuSeconds();
      importer.ImportPass(1);
      const double firstUnchanged = Seconds(Clock::now() - begin);
      state.counters["unchanged_first_s"] = firstUnchanged;
      state.counters["unchanged_first_cpu_s"] = CpuSeconds() - cpu;

      double unchanged = 1e9, unchangedCpu = 1e9;
      for (int round = 0; round < 3; ++round) {
        begin = Clock::now();
        cpu = CpuSeconds();
        importer.ImportPass(1);
        unchanged = std::min(unchanged, Seconds(Clock::now() - begin));
        unchangedCpu = std::min(unchangedCpu, CpuSeconds() - cpu);
      }
      state.SetIterationTime(firstUnchanged);
      state.counters["unchanged_pass_s"] = unchanged;
      state.counters["unchanged_pass_cpu_s"] = unchangedCpu;
      state.counters["store_MB"] = static_cast<double>(TreeBytes(home + "/data")) / 1e6;
      importer.SetSession({});
    }
    mapi::MAPIUninitialize();
    if (!bench.keep) fs::remove_all(home);
  }
}

BENCHMARK(BM_FaxImport)
    ->Args({10'000, 50 * 1024})
    ->Args({100'000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
