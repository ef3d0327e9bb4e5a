/*
 * Tests profile administration against the registry and a logged-on session. A default profile
 * named Pellgate is created once and found under the Profiles key, holding one store section whose
 * properties are stored as separate values. A second profile gains stores and a service, and a
 * session's stores table shows which store is the default as stores are added. StoreRows reads the
 * display name, resource flags and default flag from that table, and it runs both before and after
 * a store is added to the same open session. The second test pairs MAPIInitialize with
 * MAPIUninitialize and checks that a logon fails afterwards.
 */
#include <gtest/gtest.h>

#include "MapiStoreHome.h"
#include "platform/mapi/MapiMemory.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiUtil.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/mapi/PropTags.h"
#include "platform/registry/RegistryKey.h"

using namespace mapi;

namespace {

constexpr const char* kProfiles =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";

// One row of the stores table, with its fields in the column order that StoreRows requests.
struct Row {
  std::string name;
  LONG flags;
  bool isDefault;
};

std::vector<Row> StoreRows(IMAPISession* session) {
  IMAPITable* table = nullptr;
  EXPECT_EQ(S_OK, session->GetMsgStoresTable(0, &table));
  // Laid out as an SPropTagArray: the first element is the count (3) and the tags follow, so p[0],
  // p[1] and p[2] below are the name, the flags and the default flag, in that order.
  ULONG cols[4] = {3, PR_DISPLAY_NAME, PR_RESOURCE_FLAGS, PR_DEFAULT_STORE};
  SRowSet* rows = nullptr;
  EXPECT_EQ(S_OK, HrQueryAllRows(table, reinterpret_cast<SPropTagArray*>(cols), nullptr, nullptr, 0, &rows));
  std::vector<Row> out;
  for (ULONG i = 0; i < rows->cRows; ++i) {
    const SPropValue* p = rows->aRow[i].lpProps;
    out.push_back({p[0].Value.lpszA, p[1].Value.l, p[2].Value.b != 0});
  }
  FreeProws(rows);
  table->Release();
  return out;
}

}  // namespace

using Profiles = MapiStoreHome;

TEST_F(Profiles, KeptInTheRegistryWhereTheOriginalKeepsThem) {
  bool created = false;
  std::string problem;
  ASSERT_EQ(S_OK, EnsureDefaultProfile(created, problem)) << problem;
  EXPECT_TRUE(created);
  // A second call, with the profile already present, must succeed and leave created false.
  ASSERT_EQ(S_OK, EnsureDefaultProfile(created, problem));
  EXPECT_FALSE(created) << "a second start makes nothing new";
  reg::RegistryKey key;
  ASSERT_EQ(reg::Status::kOk, reg::RegistryKey::Open(reg::Hive::kCurrentUser, kProfiles, key));
  std::string def;
  ASSERT_EQ(reg::Status::kOk, key.QueryString("DefaultProfile", def));
  EXPECT_EQ("Pellgate", def);
  std::vector<StoreEntry> stores;
  ASSERT_EQ(S_OK, ProfileAdmin::ListStores("Pellgate", stores));
  ASSERT_EQ(1u, stores.size());
  // One value per property, named by type and id in hex.
  reg::RegistryKey section;
  ASSERT_EQ(reg::Status::kOk, reg::RegistryKey::Open(reg::Hive::kCurrentUser,
                                                     std::string(kProfiles) + "\\Pellgate\\" + stores[0].section, section));
  std::string bytes;
  // The value named 001e3001 holds the store's display name, read back as raw bytes and compared
  // with the expected text.
  ASSERT_EQ(reg::Status::kOk, section.QueryBinary("001e3001", bytes));
  EXPECT_EQ("Personal Folders", bytes);
  EXPECT_EQ(DefaultStorePath(), stores[0].path);
}

TEST_F(Profiles, DefaultStoreFlagMovesWithTheDefault) {
  ASSERT_EQ(S_OK, ProfileAdmin::CreateProfile("Office"));
  EXPECT_EQ(MAPI_E_COLLISION, ProfileAdmin::CreateProfile("Office"));
  // Profiles are subkeys named after the profile, so a name with a backslash is refused with
  // MAPI_E_INVALID_PARAMETER.
  EXPECT_EQ(MAPI_E_INVALID_PARAMETER, ProfileAdmin::CreateProfile("a\\b"));
  std::string uid, problem;
  // uid is an output that each call overwrites. The false argument leaves the choice of default to
  // the profile, which gives it to its first store.
  ASSERT_EQ(S_OK, ProfileAdmin::AddStoreService("Office", "First", home_ + "/first.store", false, uid, problem));
  ASSERT_EQ(S_OK, ProfileAdmin::AddStoreService("Office", "Second", home_ + "/second.store", false, uid, problem));
  std::string service;
  ASSERT_EQ(S_OK, ProfileAdmin::CreateService("Office", "PELLTRANS", "Fax transport", service));
  MAPIInitialize(nullptr);
  IMAPISession* session = nullptr;
  ASSERT_EQ(S_OK, MAPILogonEx(0, "Office", "", MAPI_EXPLICIT_PROFILE, &session));
  auto rows = StoreRows(session);
  ASSERT_EQ(2u, rows.size());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bool first = r.name == "First";  // the first store of a profile becomes its default
    EXPECT_EQ(first, r.isDefault);
    EXPECT_EQ(first ? static_cast<LONG>(STATUS_DEFAULT_STORE) : 0, r.flags);
  }
  // Added with true while the session is open, so the same session's stores table must now show
  // Third as the only default.
  ASSERT_EQ(S_OK, ProfileAdmin::AddStoreService("Office", "Third", home_ + "/third.store", true, uid, problem));
  int defaults = 0;
  // Third scores 1 and any other default scores 100. A total of 1 therefore means only Third is
  // the default; if First had kept its flag too, the total would be 101.
  for (const Row& r : StoreRows(session)) defaults += r.isDefault ? (r.name == "Third" ? 1 : 100) : 0;
  EXPECT_EQ(1, defaults) << "exactly the third store is the default";
  std::vector<std::pair<std::string, std::string>> services;
  ASSERT_EQ(S_OK, ProfileAdmin::ListServices("Office", services));
  bool found = false;
  for (const auto& [id, name] : services) found |= id == service && name == "PELLTRANS";
  EXPECT_TRUE(found);
  session->Release();
  MAPIUninitialize();
  IMAPISession* none = nullptr;
  // With the initialisation above undone, a fresh logon is refused.
  EXPECT_EQ(MAPI_E_NOT_INITIALIZED, MAPILogonEx(0, "Office", "", 0, &none));
}
