// One message store's SQLite database: objects (folders, messages,
// attachments, recipients) in a tree, their properties, and the store's named
// property map. WAL journal, synchronous commits and a busy time-out, so the
// gateway and a command-line tool can work on one store at once.
// Nothing here knows MAPI's interfaces; the store objects sit on top.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mapi/MapiTypes.h"
#include "platform/mapi/PropMap.h"

struct sqlite3;

namespace mapi {

enum class ObjectKind : int { kStore = 1, kFolder = 3, kMessage = 5, kAttach = 7, kRecipient = 6 };

struct ObjectInfo {
  int64_t id = 0;
  ObjectKind kind = ObjectKind::kFolder;
  int64_t parent = 0;
  int64_t num = 0;
};

// Fixed object ids every store has.
constexpr int64_t kStoreObjectId = 1;
constexpr int64_t kRootFolderId = 2;
constexpr int64_t kIpmSubtreeId = 3;

class StoreDatabase {
 public:
  ~StoreDatabase();
  StoreDatabase(const StoreDatabase&) = delete;
  StoreDatabase& operator=(const StoreDatabase&) = delete;

  // Opens an existing store. A missing file gives MAPI_E_NOT_FOUND, a file
  // that is not a store of ours MAPI_E_CORRUPT_STORE; in both cases the file
  // is left exactly as it was. `problem` says why in words.
  static HRESULT Open(const std::string& path, std::shared_ptr<StoreDatabase>& out, std::string& problem);
  // Creates a new store with its standard folders at `path`, which must not
  // exist yet (MAPI_E_COLLISION otherwise). The file appears whole or not at all.
  static HRESULT Create(const std::string& path, const std::string& displayName, std::string& problem);

  const GUID& StoreGuid() const { return guid_; }
  const std::string& Path() const { return path_; }
  std::string LastProblem();

  // A write transaction (BEGIN IMMEDIATE); rolled back unless committed.
  // Calls below that write must run inside one.
  class Transaction {
   public:
    explicit Transaction(StoreDatabase& db);
    ~Transaction();
    HRESULT Begun() const { return begun_; }
    HRESULT Commit();

   private:
    StoreDatabase& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    HRESULT begun_;
    bool done_ = false;
  };

  HRESULT InsertObject(ObjectKind kind, int64_t parent, int64_t num, int64_t& id);
  HRESULT DeleteObjectTree(int64_t id);
  HRESULT GetObject(int64_t id, ObjectInfo& info);
  HRESULT Children(int64_t parent, ObjectKind kind, std::vector<ObjectInfo>& out);
  HRESULT LoadProps(int64_t id, PropMap& props);
  // Replaces every property of the object with `props`.
  HRESULT ReplaceProps(int64_t id, const PropMap& props);
  HRESULT WriteProps(int64_t id, const PropMap& changed, const std::vector<ULONG>& deletedIds);
  // Rows of the children of `parent` with the given property ids, in id order;
  // `ids` receives the object ids.
  HRESULT QueryChildren(int64_t parent, ObjectKind kind, const std::vector<ULONG>& propIds,
                        std::vector<int64_t>& ids, std::vector<TableRow>& rows);
  HRESULT CountChildren(int64_t parent, ObjectKind kind, int64_t& count);
  // Grows with every change to the messages directly in `folder` (0 before
  // the first). Kept by triggers in the file, so every writer counts; fails
  // when the store could not be given them.
  HRESULT ContentsChangeNumber(int64_t folder, int64_t& number);

  // Named properties: ids from 0x8000 up, per store.
  HRESULT IdFromName(const GUID& set, ULONG kind, const std::string& name, LONG number, bool create, ULONG& id);
  HRESULT NameFromId(ULONG id, GUID& set, ULONG& kind, std::string& name, LONG& number);

 private:
  StoreDatabase(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  HRESULT Fail(const char* what);
  HRESULT Exec(const char* sql);
  HRESULT EnsureChangeCounting();

  sqlite3* db_;
  std::string path_;
  GUID guid_{};
  std::recursive_mutex mutex_;
  std::string problem_;
};

}  // namespace mapi
