// Reading a 100,000-record journal (the fax program's 22 fields) with
// DbfTable, and the same file with Python's dbfread (Debian python3-dbfread)
// in the same run, for the ratio. Both decode every field of every record.
// Times are CPU seconds of each reader, so other work on a shared machine does
// not tilt the ratio; dbfread's is taken inside its interpreter around opening
// and iterating the table (load=False, its normal use), so starting Python is
// not counted against it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "faxsim/FaxJournal.h"
#include "gateway/import/DbfTable.h"
#include "gateway/import/DbfWriter.h"

namespace {

constexpr uint32_t kRecords = 100'000;

// The journal file, written once, removed when the program ends.
class BenchJournal {
 public:
  BenchJournal() {
    dir_ = std::filesystem::temp_directory_path() / "dbf_bench_XXXXXX";
    if (mkdtemp(dir_.data()) == nullptr) std::abort();
    path_ = dir_ + "/FritzFax.dbf";
    Write();
    WaitUntilAtRest();
  }
  ~BenchJournal() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  void Write() {
    import::DbfWriter writer;
    writer.SetSyncWrites(false);
    if (!writer.Open(path_, faxsim::JournalFieldSpecs()).empty()) std::abort();
    for (uint32_t i = 0; i < kRecords; ++i) {
      const bool received = i % 2 == 0;
      auto r = writer.Append({{"DATUM", "20261212"}, {"ZEIT", "13:05"}, {"RUFNUMMER", std::to_string(40000000 + i)},
                              {"RECEIVEID", received ? "+49 40 1234567" : ""}, {"BEZCHNG", "Praxis Dr. Meier"},
                              {"MYNUMBER", "0401234"}, {"DATEI", dir_ + "/fax_" + std::to_string(i) + ".pdf"},
                              {"KOMMENTAR", "report" + std::to_string(i) + ".txt"}, {"PAGES", "3"},
                              {"FAXRES", "fine"}, {"STATUS", received ? "a" : "2"}, {"LOESCHEN", "F"},
                              {"FAXSPEED", "14400"}, {"FAXDATUM", "12.12.2026"}, {"FAXSTART", "13:05:00"},
                              {"FAXDAUER", "42"}, {"SENDTIME", "13:05:42"}, {"SENDTRY", "1"},
                              {"GEBUEHREN", "0.12"}, {"MODE", "G3"}, {"GEBUEHRSTR", "0,12 EUR"}});
      if (!r.ok()) std::abort();
    }
  }

  // The reader keeps records read ahead only from a journal at rest, as the
  // journal is between faxes; the "being written" case is measured apart.
  void WaitUntilAtRest() const {
    const auto quiet = import::DbfRecordReader::kDefaultQuietPeriod + std::chrono::milliseconds(100);
    struct stat status{};
    if (stat(path_.c_str(), &status) != 0) std::abort();
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::seconds(status.st_ctim.tv_sec) + std::chrono::nanoseconds(status.st_ctim.tv_nsec));
    std::this_thread::sleep_until(changed + quiet);
  }

  std::string dir_;
  std::string path_;
};

const std::string& JournalPath() {
  static const BenchJournal journal;
  return journal.path();
}

struct Cost {
  double cpu = 0;
  double wall = 0;
  double processCpu = 0;  // dbfread: the whole child, interpreter start included
};

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Writes back and drops the journal's cached pages, so the next read comes
// from the disk.
void DropFromPageCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  fsync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

enum class Access { kEveryField, kEveryFieldByName };

Cost ReadAllWithDbfTable(bool readAhead, Access access) {
  const std::string& path = JournalPath();  // made before the clock starts
  const Cost start{Seconds(CLOCK_PROCESS_CPUTIME_ID), Seconds(CLOCK_MONOTONIC)};
  import::DbfTable table;
  table.SetReadAhead(readAhead);
  if (table.Open(path) != 0) std::abort();
  import::DbfRecord record;
  std::size_t bytes = 0;
  for (uint32_t i = 0; i < table.RecordCount(); ++i) {
    table.ReadRecord(i, record);
    bytes += record.deletionFlag;
    if (access == Access::kEveryField) {
      for (const auto& field : record.fields) bytes += field.value.size();
    } else {
      for (const auto& field : table.Fields()) bytes += table.GetField(record, field.name).size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  if (table.RecordCount() != kRecords || !record.present) std::abort();
  return {Seconds(CLOCK_PROCESS_CPUTIME_ID) - start.cpu, Seconds(CLOCK_MONOTONIC) - start.wall};
}

// dbfread opens the table and builds every record (all fields decoded);
// the interpreter reports its own CPU and wall time for that.
Cost ReadAllWithDbfread() {
  const std::string command =
      "/usr/bin/python3 -c \""
      "import sys, time\n"
      "import dbfread\n"
      "c, w = time.process_time(), time.perf_counter()\n"
      "n = size = 0\n"
      "for record in dbfread.DBF(sys.argv[1], load=False):\n"
      "    n += 1\n"
      "    size += len(record)\n"
      "print(n, time.process_time() - c, time.perf_counter() - w)\n"
      "\" '" + JournalPath() + "'";
  const double childrenBefore = ChildrenCpuSeconds();
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return {-1, -1};
  unsigned long records = 0;
  Cost cost;
  const int fields = std::fscanf(child, "%lu %lf %lf", &records, &cost.cpu, &cost.wall);
  if (pclose(child) != 0 || fields != 3 || records != kRecords) return {-1, -1};
  cost.processCpu = ChildrenCpuSeconds() - childrenBefore;
  return cost;
}

void SetRecordRate(benchmark::State& state, double seconds) {
  state.counters["records_per_s"] = static_cast<double>(kRecords) * state.iterations() / seconds;
}

void MeasureDbfTable(benchmark::State& state, bool readAhead, Access access) {
  double total = 0;
  for (auto _ : state) {
    const double cpu = ReadAllWithDbfTable(readAhead, access).cpu;
    total += cpu;
    state.SetIterationTime(cpu);
  }
  SetRecordRate(state, total);
}

// Every field of every record, as the record holds it.
void BM_DbfTableEveryField(benchmark::State& state) { MeasureDbfTable(state, true, Access::kEveryField); }
BENCHMARK(BM_DbfTableEveryField)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Every field asked for by name, as the import and its templates do.
void BM_DbfTableEveryFieldByName(benchmark::State& state) {
  MeasureDbfTable(state, true, Access::kEveryFieldByName);
}
BENCHMARK(BM_DbfTableEveryFieldByName)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One locked read per record, as while the journal is being written.
void BM_DbfTableWithoutReadAhead(benchmark::State& state) { MeasureDbfTable(state, false, Access::kEveryField); }
BENCHMARK(BM_DbfTableWithoutReadAhead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Both readers on the same file, one after the other in each iteration; arg
// 1 drops the file from the page cache before each reader (cold), and then
// the wall times are the ones that matter.
void BM_DbfTableVersusDbfread(benchmark::State& state) {
  const bool cold = state.range(0) == 1;
  Cost ours, theirs;
  for (auto _ : state) {
    if (cold) DropFromPageCache(JournalPath());
    const Cost a = ReadAllWithDbfTable(true, Access::kEveryField);
    if (cold) DropFromPageCache(JournalPath());
    const Cost b = ReadAllWithDbfread();
    if (b.cpu < 0) {
      state.SkipWithError("dbfread (python3-dbfread on /usr/bin/python3) did not run");
      return;
    }
    ours.cpu += a.cpu;
    ours.wall += a.wall;
    theirs.cpu += b.cpu;
    theirs.wall += b.wall;
    theirs.processCpu += b.processCpu;
    state.SetIterationTime(a.cpu + b.cpu);
  }
  const double records = static_cast<double>(kRecords) * state.iterations();
  state.counters["dbftable_records_per_s"] = records / ours.cpu;
  state.counters["dbfread_records_per_s"] = records / theirs.cpu;
  state.counters["ratio"] = theirs.cpu / ours.cpu;
  state.counters["ratio_with_python_start"] = theirs.processCpu / ours.cpu;
  state.counters["dbftable_wall_records_per_s"] = records / ours.wall;
  state.counters["dbfread_wall_records_per_s"] = records / theirs.wall;
  state.counters["wall_ratio"] = theirs.wall / ours.wall;
}
BENCHMARK(BM_DbfTableVersusDbfread)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
