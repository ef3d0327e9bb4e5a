// See FaxFolderSetup.h.
#include "gateway/import/FaxFolderSetup.h"

#include "gateway/shell/GatewaySettings.h"
#include "mapi/CMAPIException.h"
#include "mapi/ErrorName.h"
#include "mapi/MapiWrapper.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropTags.h"

namespace {

using namespace mapi;

// A session of its own, the import's belongs to the worker thread; the
// store subsystem is initialised as long as it lives.
class StoreLogon {
 public:
  // Failure shows as an empty session, which callers test with !Session(), with the reason in
  // `error`. initialized_ stays false when startup fails, so the destructor never uninitialises a
  // subsystem that did not start.
  StoreLogon(const std::string& profile, std::string& error) {
    if (FAILED(MAPIInitialize(nullptr))) {
      error = "the mail store cannot be started";
      return;
    }
    initialized_ = true;
    IMAPISession* session = nullptr;
    // An empty profile passes no name and drops MAPI_EXPLICIT_PROFILE, so MAPI_USE_DEFAULT picks
    // the profile. The password is always empty.
    HRESULT hr = MAPILogonEx(0, profile.empty() ? nullptr : profile.c_str(), "",
                             MAPI_USE_DEFAULT | (profile.empty() ? 0 : MAPI_EXPLICIT_PROFILE), &session);
    if (FAILED(hr) || !session) {
      error = "no logon to the mail profile (" + ErrorName(hr) + ")";
      return;
    }
    session_ = MapiSession(session);
  }
  // The session is released before MAPIUninitialize, so none is left once the subsystem shuts
  // down. After a failed logon only the uninitialise runs.
  ~StoreLogon() {
    session_ = MapiSession();
    if (initialized_) MAPIUninitialize();
  }
  StoreLogon(const StoreLogon&) = delete;
  StoreLogon& operator=(const StoreLogon&) = delete;
  const MapiSession& Session() const { return session_; }

 private:
  bool initialized_ = false;
  MapiSession session_;
};

// The store id is the raw entry-id bytes carried in a std::string. Any failure throws
// CMAPIException, which ListStoreFolders turns into its error text.
IMsgStorePtr OpenStore(const MapiSession& session, const std::string& storeId) {
  EntryId id(storeId.data(), static_cast<ULONG>(storeId.size()));
  IMsgStore* store = nullptr;
  HRESULT hr = session->OpenMsgStore(0, id.Size(), id.Data(), nullptr, MAPI_BEST_ACCESS, &store);
  if (FAILED(hr)) throw CMAPIException(nullptr, hr, "OpenMsgStore");
  return IMsgStorePtr(store);
}

// Empty for a missing cell, a null string pointer or a cell whose type is not PT_STRING8.
std::string TextCell(const SPropValue* value) {
  return value && PROP_TYPE(value->ulPropTag) == PT_STRING8 && value->Value.lpszA ? value->Value.lpszA : "";
}

// Cells come in the order of the requested columns: 0 is the entry id and 1 the display name. Each
// store is opened to read its IPM root id, and each is offered as having children. One store that
// cannot be opened throws, so the whole list is lost.
std::vector<StoreFolder> Stores(const MapiSession& session) {
  std::vector<StoreFolder> stores;
  MapiRowSet rows = session.StoresTable().QueryAll({PR_ENTRYID, PR_DISPLAY_NAME});
  for (int row = 0; row < rows.RowCount(); ++row) {
    EntryId id(rows.Cell(row, 0));
    IMsgStorePtr store = OpenStore(session, id.Bytes());
    stores.push_back({TextCell(rows.Cell(row, 1)), id.Bytes(), store.GetIPMRoot().GetEntryId().Bytes(), true});
  }
  return stores;
}

// Each child keeps the store id it was listed from. It can then be passed back as `storeId`, with
// its own entry id as `folderId`, to list the next level.
std::vector<StoreFolder> Children(const MapiSession& session, const std::string& storeId, const std::string& folderId) {
  IMsgStorePtr store = OpenStore(session, storeId);
  IMAPIFolderPtr folder = AsFolder(store.OpenStoreEntry(EntryId(folderId.data(), static_cast<ULONG>(folderId.size()))));
  if (!folder) throw CMAPIException(nullptr, MAPI_E_NOT_FOUND, "not a folder");
  std::vector<StoreFolder> children;
  MapiRowSet rows = folder.HierarchyTable().QueryAll({PR_ENTRYID, PR_DISPLAY_NAME, PR_SUBFOLDERS});
  for (int row = 0; row < rows.RowCount(); ++row) {
    const SPropValue* sub = rows.Cell(row, 2);
    // Only a PR_SUBFOLDERS cell that is boolean and true marks children. A missing cell or one of
    // another type counts as none.
    bool hasChildren = sub && PROP_TYPE(sub->ulPropTag) == PT_BOOLEAN && sub->Value.b;
    children.push_back({TextCell(rows.Cell(row, 1)), storeId, EntryId(rows.Cell(row, 0)).Bytes(), hasChildren});
  }
  return children;
}

}  // namespace

std::vector<StoreFolder> ListStoreFolders(const GatewaySettings& settings, const std::string& storeId,
                                          const std::string& folderId, std::string& error) {
  // The profile comes from the settings here, whereas CreateFaxFolders uses the default profile. A
  // failed logon has already written `error`.
  StoreLogon logon(settings.profile.Get(), error);
  if (!logon.Session()) return {};
  try {
    // `folderId` is ignored when `storeId` is empty.
    return storeId.empty() ? Stores(logon.Session()) : Children(logon.Session(), storeId, folderId);
  } catch (const CMAPIException& e) {
    error = e.Describe();
    return {};
  }
}

std::string CreateFaxFolders(GatewaySettings& settings, const std::string& language) {
  std::string profile;
  // The default profile is used, not settings.profile. It is copied into settings.profile below
  // only after every folder step has succeeded.
  if (FAILED(ProfileAdmin::GetDefaultProfile(profile))) return "there is no default mail profile";
  std::string error;
  StoreLogon logon(profile, error);
  if (!logon.Session()) return error;
  try {
    IMsgStorePtr store = logon.Session().OpenDefaultStore();
    if (!store) return "the profile " + profile + " has no default store";
    // OPEN_IF_EXISTS lets a repeated run reuse folders already there, so the ids saved are theirs.
    IMAPIFolderPtr fax = store.GetIPMRoot().CreateFolder("Fax", OPEN_IF_EXISTS);
    const bool german = language == "de";
    const std::string receiveName = german ? "Eingang" : "Incomming";
    const std::string sendName = german ? "Ausgang" : "Outgoing";
    IMAPIFolderPtr receive = fax.CreateFolder(receiveName, OPEN_IF_EXISTS);
    IMAPIFolderPtr send = fax.CreateFolder(sendName, OPEN_IF_EXISTS);
    const std::string storeId = store.GetEntryId().Bytes();
    // The in-memory settings change only after all three folders exist. A CMAPIException from the
    // steps above returns before any value is set.
    settings.profile.Set(profile);
    settings.receiveFolderEntryId.Set(receive.GetEntryId().Bytes());
    settings.receiveFolderStoreId.Set(storeId);
    settings.receiveFolderName.Set(receiveName);
    settings.sendFolderEntryId.Set(send.GetEntryId().Bytes());
    settings.sendFolderStoreId.Set(storeId);
    settings.sendFolderName.Set(sendName);
  } catch (const CMAPIException& e) {
    return e.Describe();
  }
  // Only the folder values: the rest of the record may be older than what
  // is stored.
  if (!settings.SaveValues({"Profile", "ReceiveFolderEntryID", "ReceiveFolderStoreID", "ReceiveFolderName",
                            "SendFolderEntryID", "SendFolderStoreID", "SendFolderName"}))
    return "the settings could not be saved; the folders hold only until the gateway stops";
  return {};
}
