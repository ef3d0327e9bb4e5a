// Reading a 100,000-record journal with DbfTable, and the same file with
// Python's dbfread (Debian python3-dbfread) in the same run, for the ratio.
// Times are CPU seconds (user + system) of each reader, so that other work on
// a shared machine does not tilt the ratio; dbfread's include starting the
// interpreter (a few percent of its time here).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "gateway/import/DbfTable.h"
#include "gateway/import/DbfWriter.h"

namespace {

constexpr uint32_t kRecords = 100'000;

// The journal's shape: the 22 fields, realistic values.
const std::string& JournalPath() {
  static const std::string path = [] {
    std::string dir = std::filesystem::temp_directory_path() / "dbf_bench_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    const std::string file = dir + "/FritzFax.dbf";
    const std::vector<import::DbfFieldSpec> fields = {
        {"DATUM", 'D', 8},     {"ZEIT", 'C', 5},       {"RUFNUMMER", 'C', 40}, {"RECEIVEID", 'C', 40},
        {"BEZCHNG", 'C', 60},  {"MYNUMBER", 'C', 40},  {"DATEI", 'C', 254},    {"KOMMENTAR", 'C', 254},
        {"PAGES", 'N', 4},     {"FAXRES", 'C', 6},     {"STATUS", 'C', 1},     {"LOESCHEN", 'L', 1},
        {"ERROR", 'C', 60},    {"FAXSPEED", 'N', 6},   {"FAXDATUM", 'C', 10},  {"FAXSTART", 'C', 8},
        {"FAXDAUER", 'N', 6},  {"SENDTIME", 'C', 8},   {"SENDTRY", 'N', 3},    {"GEBUEHREN", 'N', 8, 2},
        {"MODE", 'C', 10},     {"GEBUEHRSTR", 'C', 20}};
    import::DbfWriter writer;
    writer.SetSyncWrites(false);
    if (!writer.Open(file, fields).empty()) std::abort();
    for (uint32_t i = 0; i < kRecords; ++i) {
      auto r = writer.Append({{"DATUM", "20261212"}, {"ZEIT", "13:05"}, {"RUFNUMMER", std::to_string(40000000 + i)},
                              {"MYNUMBER", "0401234"}, {"DATEI", dir + "/fax_" + std::to_string(i) + ".pdf"},
                              {"KOMMENTAR", "report" + std::to_string(i) + ".txt"}, {"PAGES", "3"},
                              {"STATUS", i % 2 ? "2" : "a"}, {"FAXSPEED", "14400"}, {"FAXDATUM", "12.12.2026"},
                              {"FAXSTART", "13:05:00"}, {"FAXDAUER", "42"}, {"GEBUEHREN", "0.12"}});
      if (!r.ok()) std::abort();
    }
    return file;
  }();
  return path;
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ReadAllWithDbfTable() {
  JournalPath();  // made before the clock starts
  const double start = ProcessCpuSeconds();
  import::DbfTable table;
  if (table.Open(JournalPath()) != 0) std::abort();
  import::DbfRecord record;
  std::size_t bytes = 0;
  for (uint32_t i = 0; i < table.RecordCount(); ++i) {
    table.ReadRecord(i, record);
    bytes += table.GetField(record, "DATEI").size();
  }
  benchmark::DoNotOptimize(bytes);
  return ProcessCpuSeconds() - start;
}

double ReadAllWithDbfread() {
  const std::string command =
      "/usr/bin/python3 -c \"import dbfread,sys; n=sum(1 for r in dbfread.DBF(sys.argv[1], load=False)); "
      "sys.exit(0 if n == " + std::to_string(kRecords) + " else 1)\" '" + JournalPath() + "'";
  const double start = ChildrenCpuSeconds();
  if (std::system(command.c_str()) != 0) return -1;
  return ChildrenCpuSeconds() - start;
}

void BM_DbfTableReadJournal(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(ReadAllWithDbfTable());
  state.counters["records_per_second"] =
      benchmark::Counter(static_cast<double>(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DbfTableReadJournal)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Both readers on the same file, one after the other in each iteration.
void BM_DbfTableVersusDbfread(benchmark::State& state) {
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const double a = ReadAllWithDbfTable();
    const double b = ReadAllWithDbfread();
    if (b < 0) {
      state.SkipWithError("dbfread (python3-dbfread) is not installed");
      return;
    }
    ours += a;
    theirs += b;
    state.SetIterationTime(a + b);
  }
  state.counters["dbftable_records_per_s"] = kRecords * state.iterations() / ours;
  state.counters["dbfread_records_per_s"] = kRecords * state.iterations() / theirs;
  state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_DbfTableVersusDbfread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
