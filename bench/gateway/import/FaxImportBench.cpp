// The import pass over a large journal against the real store in a temporary
// HOME: the first import (every record becomes a message, with its fax
// document attached when there is one) and then passes over the unchanged
// journal, which must make no store call per record. Half the records are
// sent faxes, half received ones; there are no fax users and no queued
// senders, so no mail is written and the figures are the filing alone.
// Each case runs once (first import is not repeatable in place); the
// unchanged pass is the best of three forced passes.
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
    std::string home = (fs::temp_directory_path() / "fax_import_bench_XXXXXX").string();
    if (!mkdtemp(home.data())) std::abort();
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
    for (SettingText* id : {&s.receiveFolderEntryId, &s.receiveFolderStoreId, &s.sendFolderEntryId,
                            &s.sendFolderStoreId})
      id->Set("");
    s.faxUsers.Set({});
    s.countryCode.Set("+49");
    s.cityCode.Set("40");

    {
      import::DbfWriter journal;
      journal.SetSyncWrites(false);
      if (!journal.Open(s.journalPath.Get(), faxsim::JournalFieldSpecs()).empty()) std::abort();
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
    ::sync();

    CFaxResponses queue;
    std::string error;
    queue.Load(home + "/faxqueue.dat", error);
    {
      VOdediVuraza importer(s, {[](const std::string&) {}, [](const std::string&) {}});
      importer.SetSession(MapiSession(raw));
      importer.SetFaxQueue(&queue);
      importer.SetComputerName("bench");

      auto begin = Clock::now();
      importer.ImportPass(1);
      const double first = Seconds(Clock::now() - begin);

      double unchanged = 1e9, unchangedCpu = 1e9;
      for (int round = 0; round < 3; ++round) {
        begin = Clock::now();
        const double cpu = CpuSeconds();
        importer.ImportPass(1);
        unchanged = std::min(unchanged, Seconds(Clock::now() - begin));
        unchangedCpu = std::min(unchangedCpu, CpuSeconds() - cpu);
      }
      state.SetIterationTime(first);
      state.counters["first_import_s"] = first;
      state.counters["first_records_per_s"] = records / first;
      state.counters["unchanged_pass_s"] = unchanged;
      state.counters["unchanged_pass_cpu_s"] = unchangedCpu;
      state.counters["store_MB"] = static_cast<double>(TreeBytes(home + "/data")) / 1e6;
      importer.SetSession({});
    }
    mapi::MAPIUninitialize();
    fs::remove_all(home);
  }
}

BENCHMARK(BM_FaxImport)
    ->Args({10'000, 50 * 1024})
    ->Args({100'000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
