// Schema: objects(id, kind, parent, num) form the tree; props(obj, pid, tag,
// value) hold every property as encoded bytes; named(id, guid, kind, name,
// num) maps names to ids. The file is marked with an application id so a
// foreign SQLite file is recognised before anything is written to it.
#include "platform/mapi/StoreDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/mapi/EntryIds.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/PropCodec.h"
#include "platform/mapi/PropTags.h"

namespace mapi {
namespace {

constexpr int kApplicationId = 0x50454C4D;  // "PELM"
// Open rejects a store whose store_info "format" value differs from this text in any way.
constexpr const char* kFormat = "pell-message-store 1";
// SQLite waits up to 15 seconds for a lock held by another connection before returning BUSY, which
// ResultOf turns into MAPI_E_BUSY.
constexpr int kBusyTimeoutMs = 15000;

// The unique index on props(obj, pid) lets an object hold one value per property id. This is what
// lets INSERT OR REPLACE in WriteProps overwrite a value instead of adding a second.
constexpr const char* kSchema = R"(
CREATE TABLE store_info(key TEXT PRIMARY KEY, value BLOB);
CREATE TABLE objects(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, parent INTEGER NOT NULL, num INTEGER NOT NULL);
CREATE INDEX objects_parent ON objects(parent, kind);
CREATE TABLE props(obj INTEGER NOT NULL, pid INTEGER NOT NULL, tag INTEGER NOT NULL, value BLOB NOT NULL);
CREATE UNIQUE INDEX props_obj ON props(obj, pid);
CREATE TABLE named(id INTEGER PRIMARY KEY, guid BLOB NOT NULL, kind INTEGER NOT NULL, name TEXT, num INTEGER);
CREATE UNIQUE INDEX named_key ON named(guid, kind, name, num);
)";

// The contents change numbers: one row per folder whose messages ever
// changed. Triggers rather than code, so a store written by another program
// (or an older build) still counts. Rows outlive their folder: a reused
// folder id then never starts again at a number already seen.
constexpr const char* kChangeCounting = R"(
CREATE TABLE IF NOT EXISTS contents_changes(folder INTEGER PRIMARY KEY, n INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS count_message_insert AFTER INSERT ON objects WHEN NEW.kind = 5 BEGIN
  INSERT INTO contents_changes(folder, n) VALUES(NEW.parent, 1) ON CONFLICT(folder) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS count_message_delete AFTER DELETE ON objects WHEN OLD.kind = 5 BEGIN
  INSERT INTO contents_changes(folder, n) VALUES(OLD.parent, 1) ON CONFLICT(folder) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS count_message_move AFTER UPDATE OF parent, kind ON objects BEGIN
  INSERT INTO contents_changes(folder, n) SELECT OLD.parent, 1 WHERE OLD.kind = 5
    ON CONFLICT(folder) DO UPDATE SET n = n + 1;
  INSERT INTO contents_changes(folder, n) SELECT NEW.parent, 1 WHERE NEW.kind = 5
    ON CONFLICT(folder) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS count_prop_insert AFTER INSERT ON props BEGIN
  INSERT INTO contents_changes(folder, n) SELECT parent, 1 FROM objects WHERE id = NEW.obj AND kind = 5
    ON CONFLICT(folder) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS count_prop_update AFTER UPDATE ON props BEGIN
  INSERT INTO contents_changes(folder, n) SELECT parent, 1 FROM objects WHERE id IN (OLD.obj, NEW.obj) AND kind = 5
    ON CONFLICT(folder) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS count_prop_delete AFTER DELETE ON props BEGIN
  INSERT INTO contents_changes(folder, n) SELECT parent, 1 FROM objects WHERE id = OLD.obj AND kind = 5
    ON CONFLICT(folder) DO UPDATE SET n = n + 1;
END;
)";

// A prepared statement, finalised on scope exit.
class Statement {
 public:
  // A length of -1 makes SQLite read the SQL up to its terminating NUL; the result code is kept
  // for Ok().
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  bool Ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* operator*() { return stmt_; }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  // SQLITE_STATIC means SQLite does not copy the bytes, so the string must stay alive until the
  // statement is stepped or reset.
  void Bind(int i, const std::string& v) { sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC); }
  // Bound as TEXT rather than BLOB, so names compare and store as text in the named table.
  void BindText(int i, const std::string& v) { sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC); }
  int Step() { return sqlite3_step(stmt_); }
  // Bindings are cleared as well, so a loop must bind every parameter again before each Step.
  void Reset() { sqlite3_reset(stmt_); sqlite3_clear_bindings(stmt_); }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Blob(int col) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    // SQLite returns a null pointer for NULL and for zero-length blobs; both become an empty
    // string.
    return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

HRESULT ResultOf(int rc) {
  // Extended result codes keep the primary code in their low byte. For example, SQLITE_IOERR_WRITE
  // masks to SQLITE_IOERR and gives MAPI_E_DISK_ERROR.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return S_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return MAPI_E_BUSY;
    case SQLITE_FULL: return MAPI_E_NOT_ENOUGH_DISK;
    case SQLITE_NOMEM: return MAPI_E_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return MAPI_E_CORRUPT_STORE;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN: return MAPI_E_NO_ACCESS;
    case SQLITE_IOERR: return MAPI_E_DISK_ERROR;
    default: return MAPI_E_CALL_FAILED;
  }
}

HRESULT Configure(sqlite3* db) {
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // WAL lets readers go on while a writer commits; FULL makes each commit
  // durable once SaveChanges returns.
  int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF;", nullptr,
                        nullptr, nullptr);
  return ResultOf(rc);
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

void SyncPath(const std::string& path, bool directory) {
  // The directory flag lets a directory be opened for fsync. A failed open or fsync is ignored.
  int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // For example, "store.db" gives ".", "/x" gives "/", and "/a/b" gives "/a".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The standard folders of a new store: (id, parent, name, store property).
struct StandardFolder {
  int64_t id;
  int64_t parent;
  const char* name;
  ULONG storeProp;
};
// Create inserts these in this order and fails if the id SQLite assigns differs from the listed
// one. A zero storeProp means no store property points at that folder; OpenInbox finds the Inbox
// by name instead.
constexpr StandardFolder kStandardFolders[] = {
    {kRootFolderId, kStoreObjectId, "", 0},
    {kIpmSubtreeId, kRootFolderId, "Top of Information Store", PR_IPM_SUBTREE_ENTRYID},
    {4, kIpmSubtreeId, "Inbox", 0},
    {5, kIpmSubtreeId, "Outbox", PR_IPM_OUTBOX_ENTRYID},
    {6, kIpmSubtreeId, "Sent Items", PR_IPM_SENTMAIL_ENTRYID},
    {7, kIpmSubtreeId, "Deleted Items", PR_IPM_WASTEBASKET_ENTRYID},
};

// The value points into `text` without copying, so it is valid only while the caller's string
// lives.
SPropValue TextValue(ULONG tag, const char* text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(text);
  return v;
}

SPropValue BinaryValue(ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(bytes.size());
  v.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
  return v;
}

}  // namespace

StoreDatabase::~StoreDatabase() { sqlite3_close_v2(db_); }

std::string StoreDatabase::LastProblem() {
  // problem_ is written by operations under the same lock, so it is read under it too.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return problem_;
}

HRESULT StoreDatabase::Fail(const char* what) {
  int rc = sqlite3_extended_errcode(db_);
  problem_ = std::string(what) + ": " + sqlite3_errmsg(db_);
  HRESULT hr = ResultOf(rc);
  // A step that returned an unexpected success code, such as ROW where DONE was wanted, still
  // yields a failure.
  return hr == S_OK ? MAPI_E_CALL_FAILED : hr;
}

HRESULT StoreDatabase::Exec(const char* sql) {
  // The SQL text itself, which may hold several statements, becomes the prefix of problem_.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(sql);
  return S_OK;
}

HRESULT StoreDatabase::EnsureChangeCounting() {
  {
    // Most opens find it there already and need no write lock.
    Statement st(db_, "SELECT count(*) FROM sqlite_master WHERE name IN ('contents_changes', 'count_message_insert', "
                      "'count_message_delete', 'count_message_move', 'count_prop_insert', 'count_prop_update', "
                      "'count_prop_delete')");
    // Seven is the table plus its six triggers. A store with only some of them falls through, and
    // IF NOT EXISTS then adds only the missing ones.
    if (st.Ok() && st.Step() == SQLITE_ROW && st.Int(0) == 7) return S_OK;
  }
  // Counting starts in the same transaction that adds it, so no change falls
  // between a store without counting and one with it.
  if (HRESULT hr = Exec("BEGIN IMMEDIATE"); FAILED(hr)) return hr;
  if (HRESULT hr = Exec(kChangeCounting); FAILED(hr)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return hr;
  }
  return Exec("COMMIT");
}

HRESULT StoreDatabase::Open(const std::string& path, std::shared_ptr<StoreDatabase>& out, std::string& problem) {
  if (!FileExists(path)) {
    problem = "message store " + path + " does not exist";
    return MAPI_E_NOT_FOUND;
  }
  sqlite3* raw = nullptr;
  // Every use of the connection holds mutex_, so SQLite's own locking is off.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before rc is checked so the destructor closes the handle, which SQLite may return even
  // on a failed open.
  std::shared_ptr<StoreDatabase> db(new StoreDatabase(raw, path));
  if (rc != SQLITE_OK) {
    problem = "cannot open message store " + path + ": " + sqlite3_errstr(rc);
    return ResultOf(rc);
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // Only reads until the file is known to be ours: a foreign file stays untouched.
  int appId = 0;
  {
    Statement st(raw, "PRAGMA application_id");
    // A file that is not an SQLite database fails at this first read.
    if (!st.Ok() || st.Step() != SQLITE_ROW) {
      problem = "message store " + path + " is not a database (" + sqlite3_errmsg(raw) + ")";
      return MAPI_E_CORRUPT_STORE;
    }
    appId = static_cast<int>(st.Int(0));
  }
  if (appId != kApplicationId) {
    problem = "message store " + path + " is a database of another program";
    return MAPI_E_CORRUPT_STORE;
  }
  {
    // A missing store_info table leaves Ok() false, so format stays empty and the store is
    // reported as an unknown format.
    Statement st(raw, "SELECT key, value FROM store_info");
    std::string format, guid;
    while (st.Ok() && st.Step() == SQLITE_ROW) {
      std::string key = st.Blob(0);
      if (key == "format") format = st.Blob(1);
      if (key == "guid") guid = st.Blob(1);
    }
    if (format != kFormat || guid.size() != 16) {
      problem = "message store " + path + " has an unknown format";
      return MAPI_E_CORRUPT_STORE;
    }
    db->guid_ = GuidFromBytes(reinterpret_cast<const uint8_t*>(guid.data()));
  }
  // Runs only after the checks above, because switching to WAL writes to the file.
  if (HRESULT hr = Configure(raw); FAILED(hr)) {
    problem = "cannot prepare message store " + path + ": " + sqlite3_errmsg(raw);
    return hr;
  }
  // Without it (a store we may not write, or locked for long) folders just
  // have no change number, and their readers read the contents every time.
  db->EnsureChangeCounting();
  out = std::move(db);
  return S_OK;
}

HRESULT StoreDatabase::Create(const std::string& path, const std::string& displayName, std::string& problem) {
  if (FileExists(path)) {
    problem = "message store " + path + " exists already";
    return MAPI_E_COLLISION;
  }
  // The process id keeps concurrent creators in different processes on separate files. The unlink
  // clears a leftover from an earlier run that had the same id.
  std::string temp = path + ".new-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  HRESULT hr = S_OK;
  {
    // The block closes the connection before the file is synced and linked into place.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(temp.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    StoreDatabase db(raw, temp);
    if (rc != SQLITE_OK) {
      problem = "cannot create message store " + path + ": " + sqlite3_errstr(rc);
      ::unlink(temp.c_str());
      return ResultOf(rc);
    }
    db.guid_ = NewGuid();
    std::string pragma = "PRAGMA application_id=" + std::to_string(kApplicationId);
    hr = db.Exec(pragma.c_str());
    // Everything from the schema to the standard folders goes into this one transaction, so the
    // temporary file either commits whole or not at all.
    if (SUCCEEDED(hr)) hr = db.Exec("PRAGMA synchronous=FULL; BEGIN");
    if (SUCCEEDED(hr)) hr = db.Exec(kSchema);
    if (SUCCEEDED(hr)) {
      Statement st(raw, "INSERT INTO store_info(key, value) VALUES(?, ?)");
      for (auto& [key, value] : {std::pair<std::string, std::string>{"format", kFormat},
                                 std::pair<std::string, std::string>{"guid", GuidBytes(db.guid_)}}) {
        st.BindText(1, key);
        st.Bind(2, value);
        if (st.Step() != SQLITE_DONE) hr = db.Fail("store_info");
        st.Reset();
      }
    }
    PropMap storeProps;
    PutProp(storeProps, TextValue(PR_DISPLAY_NAME, displayName.c_str()));
    int64_t id = 0;
    // The store object is inserted first, with parent 0, so the folder ids that follow line up
    // with kStandardFolders.
    if (SUCCEEDED(hr)) hr = db.InsertObject(ObjectKind::kStore, 0, 0, id);
    for (const StandardFolder& f : kStandardFolders) {
      if (FAILED(hr)) break;
      hr = db.InsertObject(ObjectKind::kFolder, f.parent, 0, id);
      if (SUCCEEDED(hr) && id != f.id) hr = MAPI_E_CALL_FAILED;
      PropMap props;
      PutProp(props, TextValue(PR_DISPLAY_NAME, f.name));
      SPropValue type{};
      type.ulPropTag = PR_FOLDER_TYPE;
      // The root gets folder type 0, and every other folder gets FOLDER_GENERIC.
      type.Value.l = f.id == kRootFolderId ? 0 : FOLDER_GENERIC;
      PutProp(props, type);
      // Only folders after the IPM subtree, the four mail folders, get a container class.
      if (f.id > kIpmSubtreeId) PutProp(props, TextValue(PR_CONTAINER_CLASS, "IPF.Note"));
      if (SUCCEEDED(hr)) hr = db.ReplaceProps(id, props);
      // The entry ids collected here become the store object's properties once every folder
      // exists.
      if (f.storeProp) PutProp(storeProps, BinaryValue(f.storeProp, MakeObjectEntryId(db.guid_, MAPI_FOLDER, f.id)));
    }
    if (SUCCEEDED(hr)) hr = db.ReplaceProps(kStoreObjectId, storeProps);
    if (SUCCEEDED(hr)) hr = db.Exec("COMMIT");
    // WAL mode is set only after the COMMIT, and it stays recorded in the file for later opens.
    if (SUCCEEDED(hr)) hr = db.Exec("PRAGMA journal_mode=WAL");
    if (FAILED(hr)) problem = "cannot create message store " + path + ": " + db.problem_;
  }
  if (SUCCEEDED(hr)) {
    SyncPath(temp, false);
    // link() never replaces: a store created meanwhile by someone else wins.
    if (::link(temp.c_str(), path.c_str()) != 0) {
      // EEXIST means another creator placed a store at `path` first; any other link failure counts
      // as no access.
      hr = errno == EEXIST ? MAPI_E_COLLISION : MAPI_E_NO_ACCESS;
      problem = "cannot create message store " + path + ": " + std::strerror(errno);
    } else {
      // Syncing the directory makes the new name itself durable, not just the file's contents.
      SyncPath(DirectoryOf(path), true);
    }
  }
  ::unlink(temp.c_str());
  ::unlink((temp + "-wal").c_str());
  ::unlink((temp + "-shm").c_str());
  return hr;
}

// The recursive mutex stays held for the transaction's whole life. Other threads wait, while this
// thread's member calls can still lock it again.
StoreDatabase::Transaction::Transaction(StoreDatabase& db) : db_(db), lock_(db.mutex_) {
  begun_ = db_.Exec("BEGIN IMMEDIATE");
}

StoreDatabase::Transaction::~Transaction() {
  // Anything not committed is rolled back. This includes a COMMIT that failed, since done_ is then
  // still false.
  if (SUCCEEDED(begun_) && !done_) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

HRESULT StoreDatabase::Transaction::Commit() {
  if (FAILED(begun_)) return begun_;
  HRESULT hr = db_.Exec("COMMIT");
  if (SUCCEEDED(hr)) done_ = true;
  return hr;
}

HRESULT StoreDatabase::InsertObject(ObjectKind kind, int64_t parent, int64_t num, int64_t& id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement st(db_, "INSERT INTO objects(kind, parent, num) VALUES(?, ?, ?)");
  st.Bind(1, static_cast<int64_t>(kind));
  st.Bind(2, parent);
  st.Bind(3, num);
  if (st.Step() != SQLITE_DONE) return Fail("insert object");
  // The new object's id is the rowid SQLite assigned to the inserted row.
  id = sqlite3_last_insert_rowid(db_);
  return S_OK;
}

HRESULT StoreDatabase::DeleteObjectTree(int64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The recursive query collects the object and every descendant by following parent links. The
  // ids are gathered before any delete, so deletions cannot disturb the walk.
  Statement st(db_,
               "WITH RECURSIVE tree(id) AS (SELECT ? UNION ALL SELECT o.id FROM objects o JOIN tree t ON o.parent = t.id) "
               "SELECT id FROM tree");
  st.Bind(1, id);
  std::vector<int64_t> ids;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) ids.push_back(st.Int(0));
  if (rc != SQLITE_DONE) return Fail("find object tree");
  Statement delProps(db_, "DELETE FROM props WHERE obj = ?");
  Statement delObject(db_, "DELETE FROM objects WHERE id = ?");
  for (int64_t each : ids) {
    delProps.Bind(1, each);
    delObject.Bind(1, each);
    // Each object's properties go before its row. Every delete here may fire the change-counting
    // triggers.
    if (delProps.Step() != SQLITE_DONE || delObject.Step() != SQLITE_DONE) return Fail("delete object");
    delProps.Reset();
    delObject.Reset();
  }
  return S_OK;
}

HRESULT StoreDatabase::GetObject(int64_t id, ObjectInfo& info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement st(db_, "SELECT kind, parent, num FROM objects WHERE id = ?");
  st.Bind(1, id);
  int rc = st.Step();
  // DONE on the first step means no such row.
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return Fail("read object");
  info.id = id;
  info.kind = static_cast<ObjectKind>(st.Int(0));
  info.parent = st.Int(1);
  info.num = st.Int(2);
  return S_OK;
}

HRESULT StoreDatabase::Children(int64_t parent, ObjectKind kind, std::vector<ObjectInfo>& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Rows come in ascending id order.
  Statement st(db_, "SELECT id, num FROM objects WHERE parent = ? AND kind = ? ORDER BY id");
  st.Bind(1, parent);
  st.Bind(2, static_cast<int64_t>(kind));
  out.clear();
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) out.push_back({st.Int(0), kind, parent, st.Int(1)});
  return rc == SQLITE_DONE ? S_OK : Fail("list objects");
}

HRESULT StoreDatabase::CountChildren(int64_t parent, ObjectKind kind, int64_t& count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement st(db_, "SELECT count(*) FROM objects WHERE parent = ? AND kind = ?");
  st.Bind(1, parent);
  st.Bind(2, static_cast<int64_t>(kind));
  if (st.Step() != SQLITE_ROW) return Fail("count objects");
  count = st.Int(0);
  return S_OK;
}

HRESULT StoreDatabase::ContentsChangeNumber(int64_t folder, int64_t& number) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement st(db_, "SELECT n FROM contents_changes WHERE folder = ?");
  st.Bind(1, folder);
  int rc = st.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail("read change number");
  // A folder with no row has never changed and reads as 0.
  number = rc == SQLITE_ROW ? st.Int(0) : 0;
  return S_OK;
}

HRESULT StoreDatabase::LoadProps(int64_t id, PropMap& props) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement st(db_, "SELECT pid, tag, value FROM props WHERE obj = ?");
  st.Bind(1, id);
  props.clear();
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    // The map key is the property id, while the stored tag keeps the full type that was written.
    StoredProp& p = props[static_cast<ULONG>(st.Int(0))];
    p.tag = static_cast<ULONG>(st.Int(1));
    p.bytes = st.Blob(2);
    KeepLargeOutOfMemory(p);
  }
  return rc == SQLITE_DONE ? S_OK : Fail("read properties");
}

HRESULT StoreDatabase::ReplaceProps(int64_t id, const PropMap& props) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // All old properties are removed first, so after the write the object holds exactly `props`.
  Statement del(db_, "DELETE FROM props WHERE obj = ?");
  del.Bind(1, id);
  if (del.Step() != SQLITE_DONE) return Fail("replace properties");
  return WriteProps(id, props, {});
}

HRESULT StoreDatabase::WriteProps(int64_t id, const PropMap& changed, const std::vector<ULONG>& deletedIds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement put(db_, "INSERT OR REPLACE INTO props(obj, pid, tag, value) VALUES(?, ?, ?, ?)");
  for (const auto& [pid, prop] : changed) {
    put.Bind(1, id);
    put.Bind(2, pid);
    put.Bind(3, prop.tag);
    std::string fromFile;
    // A large value is read whole from its temporary file so it can be bound as one blob; a failed
    // read stops the write with a disk error.
    if (prop.large && !prop.large->ReadAll(fromFile)) {
      problem_ = "a large property value could not be read back from its temporary file";
      return MAPI_E_DISK_ERROR;
    }
    put.Bind(4, prop.large ? fromFile : prop.bytes);
    if (put.Step() != SQLITE_DONE) return Fail("write property");
    put.Reset();
  }
  // Deletions run after the writes, so an id that is both in `changed` and in `deletedIds` ends up
  // deleted.
  Statement del(db_, "DELETE FROM props WHERE obj = ? AND pid = ?");
  for (ULONG pid : deletedIds) {
    del.Bind(1, id);
    del.Bind(2, pid);
    if (del.Step() != SQLITE_DONE) return Fail("delete property");
    del.Reset();
  }
  return S_OK;
}

HRESULT StoreDatabase::QueryChildren(int64_t parent, ObjectKind kind, const std::vector<ULONG>& propIds,
                                     std::vector<int64_t>& ids, std::vector<TableRow>& rows) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ids.clear();
  rows.clear();
  // One read transaction so the ids and the values belong to one state.
  // Inside a write transaction of this connection the BEGIN fails and the
  // outer transaction already gives one state.
  bool began = sqlite3_get_autocommit(db_) && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  struct EndRead {
    sqlite3* db;
    bool began;
    ~EndRead() {
      if (began) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
  } endRead{db_, began};
  Statement list(db_, "SELECT id FROM objects WHERE parent = ? AND kind = ? ORDER BY id");
  list.Bind(1, parent);
  list.Bind(2, static_cast<int64_t>(kind));
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) ids.push_back(list.Int(0));
  if (rc != SQLITE_DONE) return Fail("list rows");
  // Every row starts with one empty cell per requested id, and a property an object lacks keeps
  // that empty cell.
  rows.assign(ids.size(), TableRow(propIds.size()));
  if (propIds.empty() || ids.empty()) return S_OK;
  std::map<ULONG, size_t> column;
  // If an id is requested twice, emplace keeps its first position, so only that column is filled.
  for (size_t i = 0; i < propIds.size(); ++i) column.emplace(propIds[i], i);
  std::string sql =
      "SELECT o.id, p.pid, p.tag, p.value FROM objects o JOIN props p ON p.obj = o.id "
      "WHERE o.parent = ? AND o.kind = ? AND p.pid IN (";
  for (size_t i = 0; i < propIds.size(); ++i) sql += (i ? ",?" : "?");
  sql += ") ORDER BY o.id";
  Statement st(db_, sql.c_str());
  st.Bind(1, parent);
  st.Bind(2, static_cast<int64_t>(kind));
  // The parent and kind take parameters 1 and 2, so the ids in the IN list start at 3.
  for (size_t i = 0; i < propIds.size(); ++i) st.Bind(static_cast<int>(3 + i), propIds[i]);
  size_t row = 0;
  while ((rc = st.Step()) == SQLITE_ROW) {
    int64_t id = st.Int(0);
    while (row < ids.size() && ids[row] < id) ++row;
    if (row == ids.size() || ids[row] != id) continue;  // inserted after the listing
    auto col = column.find(static_cast<ULONG>(st.Int(1)));
    if (col == column.end()) continue;
    StoredProp& cell = rows[row][col->second];
    cell.tag = static_cast<ULONG>(st.Int(2));
    cell.bytes = st.Blob(3);
  }
  return rc == SQLITE_DONE ? S_OK : Fail("read rows");
}

HRESULT StoreDatabase::IdFromName(const GUID& set, ULONG kind, const std::string& name, LONG number, bool create,
                                  ULONG& id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string guid = GuidBytes(set);
  // An MNID_ID entry uses its number with an empty name, and a string entry uses its name with 0.
  // This gives both kinds the same unique key shape.
  int64_t num = kind == MNID_ID ? number : 0;
  std::string text = kind == MNID_STRING ? name : std::string();
  Statement find(db_, "SELECT id FROM named WHERE guid = ? AND kind = ? AND name = ? AND num = ?");
  find.Bind(1, guid);
  find.Bind(2, kind);
  find.BindText(3, text);
  find.Bind(4, num);
  int rc = find.Step();
  if (rc == SQLITE_ROW) {
    id = static_cast<ULONG>(find.Int(0));
    return S_OK;
  }
  if (rc != SQLITE_DONE) return Fail("find named property");
  // Without `create`, an unknown name is reported and nothing is written.
  if (!create) return MAPI_E_NOT_FOUND;
  Transaction tx(*this);
  if (FAILED(tx.Begun())) return tx.Begun();
  // Another process may have made the same name since the look-up above.
  find.Reset();
  find.Bind(1, guid);
  find.Bind(2, kind);
  find.BindText(3, text);
  find.Bind(4, num);
  if (find.Step() == SQLITE_ROW) {
    id = static_cast<ULONG>(find.Int(0));
    return tx.Commit();
  }
  // On an empty table this gives 32768, and each new name then takes the highest id plus one.
  Statement next(db_, "SELECT coalesce(max(id), 32767) + 1 FROM named");
  if (next.Step() != SQLITE_ROW) return Fail("allocate named property");
  int64_t newId = next.Int(0);
  // Returning here without Commit leaves the Transaction's destructor to roll back.
  if (newId > 0xFFFE) return MAPI_E_TOO_BIG;
  Statement insert(db_, "INSERT INTO named(id, guid, kind, name, num) VALUES(?, ?, ?, ?, ?)");
  insert.Bind(1, newId);
  insert.Bind(2, guid);
  insert.Bind(3, kind);
  insert.BindText(4, text);
  insert.Bind(5, num);
  if (insert.Step() != SQLITE_DONE) return Fail("add named property");
  HRESULT hr = tx.Commit();
  if (SUCCEEDED(hr)) id = static_cast<ULONG>(newId);
  return hr;
}

HRESULT StoreDatabase::NameFromId(ULONG id, GUID& set, ULONG& kind, std::string& name, LONG& number) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Statement st(db_, "SELECT guid, kind, name, num FROM named WHERE id = ?");
  st.Bind(1, id);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return Fail("read named property");
  std::string guid = st.Blob(0);
  // A guid of any length but 16 bytes is reported as store corruption.
  if (guid.size() != 16) return MAPI_E_CORRUPT_STORE;
  set = GuidFromBytes(reinterpret_cast<const uint8_t*>(guid.data()));
  kind = static_cast<ULONG>(st.Int(1));
  name = st.Blob(2);
  number = static_cast<LONG>(st.Int(3));
  return S_OK;
}

}  // namespace mapi
