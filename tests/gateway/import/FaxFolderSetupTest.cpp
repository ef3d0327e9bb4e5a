// The basic setup's "Create folders" and the folder browser against a real
// store in a temporary home: the folders are made once and found again, the
// settings name them and survive a restart, the tree reads level by level,
// and without a profile nothing changes and the reason is given.
#include <gtest/gtest.h>

#include <algorithm>

#include "gateway/import/FaxFolderSetup.h"
#include "gateway/shell/GatewaySettings.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryTestSupport.h"

namespace {

std::vector<std::string> Names(const std::vector<StoreFolder>& folders) {
  std::vector<std::string> names;
  for (const StoreFolder& folder : folders) names.push_back(folder.name);
  return names;
}

const StoreFolder* Named(const std::vector<StoreFolder>& folders, const std::string& name) {
  auto found = std::find_if(folders.begin(), folders.end(), [&](const StoreFolder& f) { return f.name == name; });
  return found == folders.end() ? nullptr : &*found;
}

class FaxFolderSetup : public RegistryHome {};

TEST_F(FaxFolderSetup, WithoutAProfileNothingChanges) {
  GatewaySettings settings;
  std::string reason = CreateFaxFolders(settings, "de");
  EXPECT_NE("", reason);
  EXPECT_EQ("", settings.receiveFolderEntryId.Get());
  EXPECT_EQ("", settings.profile.Get());
  std::string error;
  EXPECT_TRUE(ListStoreFolders(settings, "", "", error).empty());
  EXPECT_NE("", error);
}

TEST_F(FaxFolderSetup, CreatesTheFoldersOnceAndTheBrowserFindsThem) {
  ASSERT_EQ(mapi::S_OK, mapi::MAPIInitialize(nullptr));
  bool created = false;
  std::string problem;
  ASSERT_EQ(mapi::S_OK, mapi::EnsureDefaultProfile(created, problem)) << problem;

  // Stored after the record was loaded (pellreg): naming the folders keeps it.
  GatewaySettings settings;
  reg::RegistryKey key;
  ASSERT_EQ(reg::Status::kOk, reg::RegistryKey::Create(reg::Hive::kCurrentUser, "Software\\Harlund\\Pellgate", key));
  ASSERT_EQ(reg::Status::kOk, key.SetString("CityCode", "30"));
  ASSERT_EQ("", CreateFaxFolders(settings, "de"));
  EXPECT_EQ("Pellgate", settings.profile.Get());
  EXPECT_EQ("Eingang", settings.receiveFolderName.Get());
  EXPECT_EQ("Ausgang", settings.sendFolderName.Get());
  EXPECT_NE(settings.receiveFolderEntryId.Get(), settings.sendFolderEntryId.Get());
  EXPECT_EQ(settings.receiveFolderStoreId.Get(), settings.sendFolderStoreId.Get());

  // A second run opens what is there instead of making a second "Fax".
  GatewaySettings again;
  ASSERT_EQ("", CreateFaxFolders(again, "de"));
  EXPECT_EQ(settings.receiveFolderEntryId.Get(), again.receiveFolderEntryId.Get());

  GatewaySettings restarted;
  restarted.Load(SettingsProbe{1, 1, 50, false});
  EXPECT_EQ(settings.sendFolderEntryId.Get(), restarted.sendFolderEntryId.Get());
  EXPECT_EQ("Ausgang", restarted.sendFolderName.Get());
  EXPECT_EQ("30", restarted.cityCode.Get());

  std::string error;
  std::vector<StoreFolder> stores = ListStoreFolders(restarted, "", "", error);
  ASSERT_EQ(1u, stores.size()) << error;
  std::vector<StoreFolder> top = ListStoreFolders(restarted, stores[0].storeId, stores[0].entryId, error);
  const StoreFolder* fax = Named(top, "Fax");
  ASSERT_NE(nullptr, fax) << ::testing::PrintToString(Names(top));
  EXPECT_TRUE(fax->hasChildren);
  std::vector<StoreFolder> inFax = ListStoreFolders(restarted, fax->storeId, fax->entryId, error);
  EXPECT_EQ((std::vector<std::string>{"Eingang", "Ausgang"}), Names(inFax));
  EXPECT_EQ(settings.receiveFolderEntryId.Get(), inFax[0].entryId);

  EXPECT_TRUE(ListStoreFolders(restarted, stores[0].storeId, "no such folder", error).empty());
  EXPECT_NE("", error);
  mapi::MAPIUninitialize();
}

}  // namespace
