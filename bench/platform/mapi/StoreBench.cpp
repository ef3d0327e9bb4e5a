// Durable message saving in the store, beside the same rows written by a
// plain SQLite program with the same durability (WAL, synchronous=FULL, one
// transaction per message) and beside one fsynced file per message in a
// maildir; then reading all rows of a 100,000-message folder and FindRow.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "mapi/MapiWrapper.h"
#include "platform/mapi/EntryIds.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/MessageStore.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropMap.h"
#include "platform/mapi/PropTags.h"
#include "platform/sys/SysPaths.h"

using namespace mapi;

namespace {

// Returns an empty directory whose name carries the process id and the caller's name, so the
// benchmarks of one run do not share files; anything already under that name is removed first.
std::string ScratchDir(const std::string& name) {
  std::string dir = sys::JoinPath(sys::TempDirectory(), "pell-store-bench-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Fixed-seed mt19937 output truncated to char, so every writer built with the same size stores
// byte-identical attachment data.
std::string Bytes(size_t size, int seed) {
  std::string out(size, '\0');
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Reads the outbox entry ID from the store and opens that entry. The property buffer is freed once
// OpenEntry has used it, and the caller owns the returned folder and must Release it.
IMAPIFolder* OpenOutbox(IMsgStore* store) {
  SPropValue* id = nullptr;
  HrGetOneProp(store, PR_IPM_OUTBOX_ENTRYID, &id);
  IUnknown* unknown = nullptr;
  ULONG type = 0;
  store->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, nullptr, MAPI_BEST_ACCESS, &type, &unknown);
  MAPIFreeBuffer(id);
  return static_cast<IMAPIFolder*>(unknown);
}

// Each writer saves numbered messages durably its own way.
class StoreWriter {
 public:
  // Creates the store file under dir, opens it with best access and keeps its outbox, where every
  // Save puts its message.
  StoreWriter(const std::string& dir, size_t attachmentSize) : attachment_(Bytes(attachmentSize, 1)) {
    std::string path = dir + "/bench.store";
    std::string problem;
    CreateMessageStore(path, "Bench", problem);
    OpenMessageStore(path, MAPI_BEST_ACCESS, &store_, problem);
    folder_ = OpenOutbox(store_);
  }
  ~StoreWriter() {
    folder_->Release();
    store_->Release();
  }
  // Sets subject and flags on a new outbox message and saves the attachment with its own
  // SaveChanges first; the message's SaveChanges is the commit whose success Save returns. The
  // subject property points into the local string, which lives until Save returns.
  bool Save(int n) {
    IMessage* msg = nullptr;
    folder_->CreateMessage(nullptr, 0, &msg);
    std::string subject = "Fax " + std::to_string(n);
    SPropValue props[2] = {};
    props[0].ulPropTag = PR_SUBJECT;
    props[0].Value.lpszA = subject.data();
    props[1].ulPropTag = PR_MESSAGE_FLAGS;
    props[1].Value.l = 2;
    msg->SetProps(2, props, nullptr);
    // Size 0 skips the attachment, which is what the Arg(0) runs measure.
    if (!attachment_.empty()) {
      IAttach* attach = nullptr;
      ULONG num = 0;
      msg->CreateAttach(nullptr, 0, &num, &attach);
      SPropValue data{};
      data.ulPropTag = PR_ATTACH_DATA_BIN;
      data.Value.bin = {static_cast<ULONG>(attachment_.size()), reinterpret_cast<LPBYTE>(attachment_.data())};
      attach->SetProps(1, &data, nullptr);
      attach->SaveChanges(0);
      attach->Release();
    }
    bool ok = SUCCEEDED(msg->SaveChanges(0));
    msg->Release();
    return ok;
  }

 private:
  std::string attachment_;
  IMsgStore* store_ = nullptr;
  IMAPIFolder* folder_ = nullptr;
};

// The floor: the same message and attachment rows, nothing else.
class PlainSqliteWriter {
 public:
  // Same durability as the store: WAL with synchronous=FULL. The tables have the columns BigFolder
  // writes into the store's own file, and both inserts are prepared once and reused by every Save.
  PlainSqliteWriter(const std::string& dir, size_t attachmentSize) : attachment_(Bytes(attachmentSize, 1)) {
    sqlite3_open((dir + "/plain.db").c_str(), &db_);
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE objects(id INTEGER PRIMARY KEY, kind INTEGER, parent INTEGER, num INTEGER);"
                 "CREATE INDEX objects_parent ON objects(parent, kind);"
                 "CREATE TABLE props(obj INTEGER, pid INTEGER, tag INTEGER, value BLOB);"
                 "CREATE UNIQUE INDEX props_obj ON props(obj, pid);",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO objects(kind, parent, num) VALUES(?, ?, 0)", -1, &object_, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO props(obj, pid, tag, value) VALUES(?, ?, ?, ?)", -1, &prop_, nullptr);
  }
  ~PlainSqliteWriter() {
    sqlite3_finalize(object_);
    sqlite3_finalize(prop_);
    sqlite3_close(db_);
  }
  // One BEGIN IMMEDIATE ... COMMIT per message, so each COMMIT pays its own WAL sync. The message
  // row is kind 5 under parent 5, the attachment row kind 7 under the message's id. The flags
  // value 2 is four bytes, and the explicit length keeps the zero bytes a plain C string would cut
  // off.
  bool Save(int n) {
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    int64_t msg = Insert(5, 5);
    Put(msg, PR_SUBJECT, "Fax " + std::to_string(n));
    Put(msg, PR_MESSAGE_FLAGS, std::string("\x02\0\0\0", 4));
    if (!attachment_.empty()) Put(Insert(7, msg), PR_ATTACH_DATA_BIN, attachment_);
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  // Binds, steps and resets the shared statement so the next call can reuse it, then returns the
  // new row's id from the connection's last insert.
  int64_t Insert(int kind, int64_t parent) {
    sqlite3_bind_int(object_, 1, kind);
    sqlite3_bind_int64(object_, 2, parent);
    sqlite3_step(object_);
    sqlite3_reset(object_);
    return sqlite3_last_insert_rowid(db_);
  }
  // Stores the property id taken from the tag next to the whole tag. SQLITE_STATIC means SQLite
  // does not copy value; the step runs before value goes away, even a temporary such as the
  // subject.
  void Put(int64_t obj, ULONG tag, const std::string& value) {
    sqlite3_bind_int64(prop_, 1, obj);
    sqlite3_bind_int64(prop_, 2, PROP_ID(tag));
    sqlite3_bind_int64(prop_, 3, tag);
    sqlite3_bind_blob(prop_, 4, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    sqlite3_step(prop_);
    sqlite3_reset(prop_);
  }

  std::string attachment_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* object_ = nullptr;
  sqlite3_stmt* prop_ = nullptr;
};

// What a file-based store pays: write to tmp, fsync, rename into new/; with
// `syncDirectory` the rename is fsynced too, which a message that must
// survive a crash needs (the store's commit gives that).
class MaildirWriter {
 public:
  MaildirWriter(const std::string& dir, size_t attachmentSize, bool syncDirectory)
      : dir_(dir), attachment_(Bytes(attachmentSize, 1)), syncDirectory_(syncDirectory) {
    std::filesystem::create_directories(dir_ + "/tmp");
    std::filesystem::create_directories(dir_ + "/new");
  }
  // For message 7 the file is written as tmp/7.bench and renamed to new/7.bench. O_EXCL makes a
  // leftover name fail instead of being overwritten, and the file is fsynced before the rename so
  // its contents are on disk before it appears in new/.
  bool Save(int n) {
    std::string name = std::to_string(n) + ".bench";
    std::string body = "Subject: Fax " + std::to_string(n) + "\r\n\r\n" + attachment_;
    std::string temp = dir_ + "/tmp/" + name;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    bool ok = fd >= 0 && ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) && ::fsync(fd) == 0;
    ::close(fd);
    ok = ok && ::rename(temp.c_str(), (dir_ + "/new/" + name).c_str()) == 0;
    // Fsyncing the opened new/ directory is what makes the rename itself durable.
    if (syncDirectory_) {
      int dirFd = ::open((dir_ + "/new").c_str(), O_RDONLY | O_DIRECTORY);
      ok = ok && ::fsync(dirFd) == 0;
      ::close(dirFd);
    }
    return ok;
  }

 private:
  std::string dir_;
  std::string attachment_;
  bool syncDirectory_;
};

// Extra goes to the writer's constructor (the maildir's syncDirectory), and range(0) is the
// attachment size. n gives each save a new number, which the maildir needs for distinct file
// names. The inner block destroys the writer, closing its files, before the directory is removed.
template <class Writer, class... Extra>
void SaveEach(benchmark::State& state, const char* name, Extra... extra) {
  std::string dir = ScratchDir(name);
  {
    Writer writer(dir, static_cast<size_t>(state.range(0)), extra...);
    int n = 0;
    for (auto _ : state)
      if (!writer.Save(n++)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}

void StoreSave(benchmark::State& state) { SaveEach<StoreWriter>(state, "store"); }
void PlainSqliteSave(benchmark::State& state) { SaveEach<PlainSqliteWriter>(state, "sqlite"); }
void MaildirSave(benchmark::State& state, bool syncDirectory) { SaveEach<MaildirWriter>(state, "maildir", syncDirectory); }

// The disk of a shared machine changes speed from minute to minute; saving
// one message each way in turn gives ratios measured under the same load.
void InterleavedSave(benchmark::State& state) {
  // The store and SQLite writers open files directly under their directory, so s and p are created
  // here; the maildir writers create m and d themselves through their tmp and new subdirectories.
  std::string dir = ScratchDir("interleaved");
  auto size = static_cast<size_t>(state.range(0));
  std::filesystem::create_directories(dir + "/s");
  std::filesystem::create_directories(dir + "/p");
  StoreWriter store(dir + "/s", size);
  PlainSqliteWriter plain(dir + "/p", size);
  MaildirWriter maildir(dir + "/m", size, false);
  MaildirWriter maildirDir(dir + "/d", size, true);
  double seconds[4] = {};
  int n = 0;
  // Adds the time one save took to its slot and hands back that save's result.
  auto timed = [&seconds](int slot, auto&& save) {
    auto start = std::chrono::steady_clock::now();
    bool ok = save();
    seconds[slot] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
  };
  // The && chain stops at the first failed save, so the later writers skip that message; all four
  // share n for numbering.
  for (auto _ : state) {
    bool ok = timed(0, [&] { return store.Save(n); }) && timed(1, [&] { return plain.Save(n); }) &&
              timed(2, [&] { return maildir.Save(n); }) && timed(3, [&] { return maildirDir.Save(n); });
    if (!ok) state.SkipWithError("save failed");
    ++n;
  }
  // Counters are mean milliseconds per save plus ratios of total times. Store 3 ms against sqlite
  // 2 ms gives store/sqlite 1.5, so a ratio above 1 means the store is slower.
  double count = static_cast<double>(state.iterations());
  state.counters["store_ms"] = seconds[0] / count * 1e3;
  state.counters["sqlite_ms"] = seconds[1] / count * 1e3;
  state.counters["maildir_ms"] = seconds[2] / count * 1e3;
  state.counters["maildir_dirsync_ms"] = seconds[3] / count * 1e3;
  state.counters["store/sqlite"] = seconds[0] / seconds[1];
  state.counters["store/maildir"] = seconds[0] / seconds[2];
  state.counters["store/maildir_dirsync"] = seconds[0] / seconds[3];
  std::filesystem::remove_all(dir);
}

// Fixed iteration counts give every writer the same number of saves at each size: 2000 with a 50
// KiB attachment, 5000 without one.
constexpr int kLargeCount = 2000;
constexpr int kSmallCount = 5000;
BENCHMARK(StoreSave)->Arg(50 * 1024)->Iterations(kLargeCount)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainSqliteSave)->Arg(50 * 1024)->Iterations(kLargeCount)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MaildirSave, file_fsync, false)->Arg(50 * 1024)->Iterations(kLargeCount)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MaildirSave, file_and_dir_fsync, true)->Arg(50 * 1024)->Iterations(kLargeCount)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreSave)->Arg(0)->Iterations(kSmallCount)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainSqliteSave)->Arg(0)->Iterations(kSmallCount)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MaildirSave, file_fsync, false)->Arg(0)->Iterations(kSmallCount)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MaildirSave, file_and_dir_fsync, true)->Arg(0)->Iterations(kSmallCount)->Unit(benchmark::kMillisecond);
BENCHMARK(InterleavedSave)->Arg(50 * 1024)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(InterleavedSave)->Arg(0)->Iterations(2000)->Unit(benchmark::kMillisecond);

// A 100,000-message folder, filled in one transaction in the store's own
// format (filling it through SaveChanges would take one fsync per message).
struct BigFolder {
  // path is built from dir, which works only because dir is declared first and members initialise
  // in declaration order.
  std::string dir = ScratchDir("query");
  std::string path = dir + "/big.store";
  IMsgStore* store = nullptr;
  IMAPIFolder* folder = nullptr;
  static constexpr int kMessages = 100000;

  // Only message rows (kind 5, parent 5, as PlainSqliteWriter uses) with subject and flags are
  // written, all inside one BEGIN/COMMIT. The store is opened through its own API only after the
  // direct connection is closed.
  BigFolder() {
    std::string problem;
    CreateMessageStore(path, "Query", problem);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* object = nullptr;
    sqlite3_stmt* prop = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO objects(kind, parent, num) VALUES(5, 5, 0)", -1, &object, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO props(obj, pid, tag, value) VALUES(?, ?, ?, ?)", -1, &prop, nullptr);
    for (int i = 0; i < kMessages; ++i) {
      sqlite3_step(object);
      sqlite3_reset(object);
      int64_t id = sqlite3_last_insert_rowid(db);
      std::string subject = "Fax " + std::to_string(i);
      int32_t flags = 2;
      // The subject "Fax i" and the flags 2 as four bytes in the machine's byte order;
      // SQLITE_TRANSIENT makes SQLite copy each value when it is bound.
      for (auto [tag, value] : {std::pair<ULONG, std::string>{PR_SUBJECT, subject},
                                {PR_MESSAGE_FLAGS, std::string(reinterpret_cast<char*>(&flags), 4)}}) {
        sqlite3_bind_int64(prop, 1, id);
        sqlite3_bind_int64(prop, 2, PROP_ID(tag));
        sqlite3_bind_int64(prop, 3, tag);
        sqlite3_bind_blob(prop, 4, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        sqlite3_step(prop);
        sqlite3_reset(prop);
      }
    }
    sqlite3_finalize(object);
    sqlite3_finalize(prop);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    OpenMessageStore(path, MAPI_BEST_ACCESS, &store, problem);
    folder = OpenOutbox(store);
  }
  ~BigFolder() {
    folder->Release();
    store->Release();
    std::filesystem::remove_all(dir);
  }
};

// Function-local static: it is built on the first call, outside the timed loop of whichever query
// benchmark runs first, and is shared by both. It is destroyed at exit, which removes its
// directory.
BigFolder& Big() {
  static BigFolder big;
  return big;
}

void QueryAllRows(benchmark::State& state) {
  // AddRef gives the wrapper a reference of its own, separate from the one BigFolder releases in
  // its destructor.
  IMAPIFolderPtr folder(Big().folder);
  folder->AddRef();
  for (auto _ : state) {
    MapiRowSet rows = folder.ContentsTable().QueryAll({PR_ENTRYID, PR_SUBJECT, PR_MESSAGE_FLAGS});
    if (rows.RowCount() != BigFolder::kMessages) state.SkipWithError("row count");
    benchmark::DoNotOptimize(rows.Raw());
  }
  state.SetItemsProcessed(state.iterations() * BigFolder::kMessages);
}
BENCHMARK(QueryAllRows)->Iterations(5)->Unit(benchmark::kMillisecond);

void FindRowAfterIndex(benchmark::State& state) {
  IMAPIFolderPtr folder(Big().folder);
  folder->AddRef();
  // Only entry ID and subject are queried, so column 1 in FindRow is the subject.
  MapiRowSet rows = folder.ContentsTable().QueryAll({PR_ENTRYID, PR_SUBJECT});
  rows.FindRow(1, "Fax 0");  // builds the index
  std::vector<std::string> keys;
  std::mt19937 rng(7);
  // 4096 subjects are drawn with the fixed seed 7. The mask in the loop cycles through them, so
  // the 4097th lookup reuses the first key.
  for (int i = 0; i < 4096; ++i) keys.push_back("Fax " + std::to_string(rng() % BigFolder::kMessages));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rows.FindRow(1, keys[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FindRowAfterIndex)->Unit(benchmark::kNanosecond);

}  // namespace
