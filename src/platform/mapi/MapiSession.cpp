// Sessions read the profile on every table request, so a store added by the
// tool meanwhile shows up; stores opened for OpenEntry stay open.
#include "platform/mapi/MapiSession.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/mapi/EntryIds.h"
#include "platform/mapi/MapiGuids.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiTableImpl.h"
#include "platform/mapi/MessageStore.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropTags.h"
#include "platform/mapi/TransportStatusRows.h"

namespace mapi {
namespace {

// Calls to MAPIInitialize not yet matched by MAPIUninitialize; MAPILogonEx refuses to log on while
// it is zero.
std::atomic<int> g_initCount{0};
constexpr LONG STATUS_AVAILABLE = 0x00000001;

// One logged-on profile. It keeps the text of the last problem for GetLastError and the stores it
// opened for object entry ids.
class SessionImpl : public RefCounted<IMAPISession> {
 public:
  explicit SessionImpl(std::string profile) : profile_(std::move(profile)) {}
  // Drops the one reference that StoreByGuid kept for each store it opened.
  ~SessionImpl() override {
    for (auto& [guid, store] : open_) store->Release();
  }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    // Both interfaces are this same object, handed out with one added reference.
    if (iid == IID_IUnknown || iid == IID_IMAPISession) {
      AddRef();
      *out = static_cast<IMAPISession*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // A single MAPI block holds a MAPIERROR carrying hr, with a copy of problem_ as a child block,
  // so one MAPIFreeBuffer frees both. When the child cannot be allocated the error is still
  // returned, only without text.
  HRESULT GetLastError(HRESULT hr, ULONG, MAPIERROR** error) override {
    if (!error) return MAPI_E_INVALID_PARAMETER;
    void* block = nullptr;
    if (FAILED(MAPIAllocateBuffer(sizeof(MAPIERROR), &block))) return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* e = static_cast<MAPIERROR*>(block);
    *e = MAPIERROR{0, nullptr, nullptr, static_cast<ULONG>(hr), 0};
    std::string text = problem_;
    void* textBlock = nullptr;
    if (SUCCEEDED(MAPIAllocateMore(static_cast<ULONG>(text.size() + 1), block, &textBlock))) {
      std::memcpy(textBlock, text.c_str(), text.size() + 1);
      e->lpszError = static_cast<char*>(textBlock);
    }
    *error = e;
    return S_OK;
  }

  // Rebuilt from the profile on each call. A store section whose record key is missing or not 16
  // bytes long gives a zero GUID in both the entry id and PR_RECORD_KEY.
  HRESULT GetMsgStoresTable(ULONG, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    std::vector<StoreEntry> stores;
    if (HRESULT hr = ProfileAdmin::ListStores(profile_, stores); FAILED(hr)) return hr;
    std::vector<PropMap> rows;
    for (const StoreEntry& s : stores) {
      PropMap section;
      ProfileAdmin::ReadSection(profile_, s.section, section);
      auto key = section.find(PROP_ID(PR_STORE_RECORD_KEY));
      GUID guid{};
      if (key != section.end() && key->second.bytes.size() == 16)
        guid = GuidFromBytes(reinterpret_cast<const uint8_t*>(key->second.bytes.data()));
      PropMap row;
      row[PROP_ID(PR_ENTRYID)] = BinaryProp(PR_ENTRYID, MakeStoreEntryId(guid, s.path));
      row[PROP_ID(PR_DISPLAY_NAME)] = TextProp(PR_DISPLAY_NAME, s.displayName);
      // Only the default store carries STATUS_DEFAULT_STORE; every other store gets 0.
      row[PROP_ID(PR_RESOURCE_FLAGS)] = LongProp(PR_RESOURCE_FLAGS, s.isDefault ? static_cast<LONG>(STATUS_DEFAULT_STORE) : 0);
      row[PROP_ID(PR_DEFAULT_STORE)] = BoolProp(PR_DEFAULT_STORE, s.isDefault);
      row[PROP_ID(PR_MDB_PROVIDER)] = BinaryProp(PR_MDB_PROVIDER, GuidBytes(MUID_PELL_STORE));
      row[PROP_ID(PR_RECORD_KEY)] = BinaryProp(PR_RECORD_KEY, GuidBytes(guid));
      row[PROP_ID(PR_INSTANCE_KEY)] = BinaryProp(PR_INSTANCE_KEY, s.section);
      row[PROP_ID(PR_PROVIDER_DISPLAY)] = TextProp(PR_PROVIDER_DISPLAY, "Pellgate message store");
      rows.push_back(std::move(row));
    }
    *table = MapiTableImpl::FromRows(rows);
    return S_OK;
  }

  HRESULT OpenMsgStore(ULONG, ULONG cb, const void* entryId, const IID*, ULONG flags, IMsgStore** store) override {
    if (!store) return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    GUID guid{};
    std::string path;
    if (!ParseStoreEntryId(entryId, cb, guid, path)) return MAPI_E_INVALID_ENTRYID;
    // MAPI_BEST_ACCESS is added to whatever flags the caller passed.
    HRESULT hr = mapi::OpenMessageStore(path, flags | MAPI_BEST_ACCESS, store, problem_);
    if (FAILED(hr)) return hr;
    // The id names one store: a file replaced by another store is not it.
    ULONG count = 0;
    SPropValue* key = nullptr;
    SPropTagArray tags{1, {PR_RECORD_KEY}};
    // The store is refused only when it returns a 16-byte binary record key that differs from a
    // non-zero GUID in the id. A failed GetProps, a PT_ERROR or a key of another size, or a zero
    // GUID all let it through.
    if (SUCCEEDED((*store)->GetProps(&tags, 0, &count, &key)) && PROP_TYPE(key->ulPropTag) == PT_BINARY &&
        key->Value.bin.cb == 16 && !(GuidFromBytes(key->Value.bin.lpb) == guid) && !(guid == GUID{})) {
      // Both the value block and the store reference are released before failing, and problem_
      // records the reason for GetLastError.
      MAPIFreeBuffer(key);
      (*store)->Release();
      *store = nullptr;
      problem_ = "message store " + path + " is not the store of this entry id";
      return MAPI_E_UNKNOWN_ENTRYID;
    }
    // Null here when GetProps failed, which MAPIFreeBuffer accepts.
    MAPIFreeBuffer(key);
    return S_OK;
  }

  HRESULT OpenEntry(ULONG cb, const void* entryId, const IID* iid, ULONG flags, ULONG* objType,
                    IUnknown** out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    GUID guid{};
    std::string path;
    // A store id opens a store the caller owns; any other id has to be an object id that names its
    // store by GUID.
    if (ParseStoreEntryId(entryId, cb, guid, path)) {
      IMsgStore* store = nullptr;
      HRESULT hr = OpenMsgStore(0, cb, entryId, iid, flags, &store);
      if (SUCCEEDED(hr)) {
        *out = store;
        if (objType) *objType = MAPI_STORE;
      }
      return hr;
    }
    ULONG type = 0;
    int64_t id = 0;
    if (!ParseObjectEntryId(entryId, cb, guid, type, id)) return MAPI_E_INVALID_ENTRYID;
    IMsgStore* store = nullptr;
    if (HRESULT hr = StoreByGuid(guid, &store); FAILED(hr)) return hr;
    // The store pointer is borrowed from open_, so it is not released here, and the full id goes
    // unchanged to the store's own OpenEntry.
    return store->OpenEntry(cb, entryId, iid, flags, objType, out);
  }

  // Rows come in this order: the subsystem first, then one row per store in the profile, then
  // those from StatusRowsOf, with every store reported as available.
  HRESULT GetStatusTable(ULONG, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    std::vector<PropMap> rows;
    PropMap subsystem;
    subsystem[PROP_ID(PR_RESOURCE_TYPE)] = LongProp(PR_RESOURCE_TYPE, MAPI_SUBSYSTEM);
    subsystem[PROP_ID(PR_DISPLAY_NAME)] = TextProp(PR_DISPLAY_NAME, "MAPI Subsystem");
    subsystem[PROP_ID(PR_PROVIDER_DISPLAY)] = TextProp(PR_PROVIDER_DISPLAY, "MAPI Subsystem");
    subsystem[PROP_ID(PR_STATUS_CODE)] = LongProp(PR_STATUS_CODE, STATUS_AVAILABLE);
    subsystem[PROP_ID(PR_STATUS_STRING)] = TextProp(PR_STATUS_STRING, "Available");
    rows.push_back(subsystem);
    std::vector<StoreEntry> stores;
    // The result of the listing is not checked, so the table holds whatever entries it leaves in
    // stores.
    ProfileAdmin::ListStores(profile_, stores);
    for (const StoreEntry& s : stores) {
      PropMap row;
      row[PROP_ID(PR_RESOURCE_TYPE)] = LongProp(PR_RESOURCE_TYPE, MAPI_STORE_PROVIDER);
      row[PROP_ID(PR_DISPLAY_NAME)] = TextProp(PR_DISPLAY_NAME, s.displayName);
      row[PROP_ID(PR_PROVIDER_DISPLAY)] = TextProp(PR_PROVIDER_DISPLAY, "Pellgate message store");
      row[PROP_ID(PR_RESOURCE_FLAGS)] = LongProp(PR_RESOURCE_FLAGS, s.isDefault ? static_cast<LONG>(STATUS_DEFAULT_STORE) : 0);
      row[PROP_ID(PR_STATUS_CODE)] = LongProp(PR_STATUS_CODE, STATUS_AVAILABLE);
      row[PROP_ID(PR_STATUS_STRING)] = TextProp(PR_STATUS_STRING, "Available");
      rows.push_back(std::move(row));
    }
    for (PropMap& row : StatusRowsOf(profile_)) rows.push_back(std::move(row));
    *table = MapiTableImpl::FromRows(rows);
    return S_OK;
  }

  // Stores stay open after Logoff until the session itself is destroyed.
  HRESULT Logoff(ULONG, ULONG, ULONG) override { return S_OK; }

 private:
  // Stores opened for OpenEntry stay open for the session's lifetime.
  HRESULT StoreByGuid(const GUID& guid, IMsgStore** store) {
    // The lock covers both lookup and insert, so two callers asking for the same GUID open the
    // store only once. The key is the 16 GUID bytes, compared with the profile's record key as
    // stored.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string key = GuidBytes(guid);
    if (auto found = open_.find(key); found != open_.end()) {
      *store = found->second;
      return S_OK;
    }
    std::vector<StoreEntry> stores;
    if (HRESULT hr = ProfileAdmin::ListStores(profile_, stores); FAILED(hr)) return hr;
    for (const StoreEntry& s : stores) {
      PropMap section;
      ProfileAdmin::ReadSection(profile_, s.section, section);
      auto rk = section.find(PROP_ID(PR_STORE_RECORD_KEY));
      // Sections without a record key, or with a different one, are skipped; the first match wins.
      if (rk == section.end() || rk->second.bytes != key) continue;
      IMsgStore* opened = nullptr;
      if (HRESULT hr = mapi::OpenMessageStore(s.path, MAPI_BEST_ACCESS, &opened, problem_); FAILED(hr)) return hr;
      // open_ keeps the reference from OpenMessageStore; the destructor releases it.
      open_[key] = opened;
      *store = opened;
      return S_OK;
    }
    return MAPI_E_UNKNOWN_ENTRYID;
  }

  std::string profile_;
  std::string problem_;
  std::mutex mutex_;
  std::map<std::string, IMsgStore*> open_;
};

}  // namespace

HRESULT MAPIInitialize(void*) {
  // Only counts calls; the argument is ignored.
  g_initCount++;
  return S_OK;
}

void MAPIUninitialize() {
  // Extra calls never take the count below zero.
  if (g_initCount > 0) g_initCount--;
}

HRESULT MAPILogonEx(ULONG, const char* profileName, const char*, ULONG flags, IMAPISession** session) {
  if (!session) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  if (g_initCount <= 0) return MAPI_E_NOT_INITIALIZED;
  // An existing name is used as is. An empty or null name needs MAPI_USE_DEFAULT and takes the
  // default profile. A name that does not exist falls back to the default as well, unless
  // MAPI_EXPLICIT_PROFILE is set.
  std::string name = profileName ? profileName : "";
  if (name.empty()) {
    if (!(flags & MAPI_USE_DEFAULT) || FAILED(ProfileAdmin::GetDefaultProfile(name))) return MAPI_E_LOGON_FAILED;
  } else if (!ProfileAdmin::ProfileExists(name)) {
    if (!(flags & MAPI_USE_DEFAULT) || (flags & MAPI_EXPLICIT_PROFILE) ||
        FAILED(ProfileAdmin::GetDefaultProfile(name)))
      return MAPI_E_LOGON_FAILED;
  }
  *session = new SessionImpl(name);
  return S_OK;
}

}  // namespace mapi
