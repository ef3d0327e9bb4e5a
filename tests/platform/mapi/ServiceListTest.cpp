// Where the messaging subsystem's copy of MAPISVC.INF is found, in the
// original's search order as it maps onto this system.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/mapi/ServiceListFile.h"
#include "platform/registry/RegistryKey.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/SysPaths.h"
#include "MapiStoreHome.h"

namespace {

// Creates the key if needed and sets a string value. A failing ASSERT here returns only from this
// helper, and the calling case goes on.
void SetValue(reg::Hive hive, const std::string& key, const std::string& name, const std::string& value) {
  reg::RegistryKey k;
  ASSERT_EQ(reg::Status::kOk, reg::RegistryKey::Create(hive, key, k));
  ASSERT_EQ(reg::Status::kOk, k.SetString(name, value));
}

constexpr const char* kSharedDlls = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

class ServiceListSearch : public MapiStoreHome {};

// Each case starts from the fixture's fresh state, arranges one source for the path and expects
// ProfileServiceListPath to pick it. An empty string means no copy was found.
TEST_F(ServiceListSearch, Order) {
  struct Case {
    const char* name;
    std::function<void(const std::string& home)> arrange;
    std::function<std::string(const std::string& home)> expected;
  };
  const Case cases[] = {
      {"nothing there", [](const std::string&) {}, [](const std::string&) { return std::string(); }},
      {"only a system copy",
       [](const std::string&) {
         ASSERT_TRUE(sys::EnsureDirectory(mapi::MapiSystemDirectory()));
         // A false result means success, as the fixture's other calls also expect.
         ASSERT_FALSE(sys::WriteFileAtomically(mapi::SystemServiceListPath(), "[Services]\r\n"));
       },
       [](const std::string&) { return mapi::SystemServiceListPath(); }},
      {"the control-panel applet's directory",
       [](const std::string& home) {
         // The path is written with backslashes. The expected result uses slashes and swaps the
         // applet's file name for MAPISVC.INF in the same directory.
         SetValue(reg::Hive::kCurrentUser, "Control Panel\\MMCPL", "mlcfg32.cpl", home + "\\mail\\mlcfg32.cpl");
       },
       [](const std::string& home) { return home + "/mail/MAPISVC.INF"; }},
      {"a SharedDLLs name with MSMAPI32.DLL",
       [](const std::string& home) {
         // The value name is the DLL's lowercase path, and its directory is where the list is
         // expected.
         SetValue(reg::Hive::kLocalMachine, kSharedDlls, home + "/office/msmapi32.dll", "1");
       },
       [](const std::string& home) { return home + "/office/MAPISVC.INF"; }},
      {"the subsystem's own directory comes first",
       [](const std::string& home) {
         SetValue(reg::Hive::kCurrentUser, "Control Panel\\MMCPL", "mlcfg32.cpl", home + "/mail/mlcfg32.cpl");
         // Only the directory is made, with no file in it, yet it outranks the applet entry set
         // just above.
         ASSERT_TRUE(sys::EnsureDirectory(mapi::MapiSubsystemDirectory()));
       },
       [](const std::string&) { return mapi::MapiSubsystemDirectory() + "/MAPISVC.INF"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the fixture's TearDown and SetUp again, so each case gets a fresh home_.
    TearDown();
    SetUp();
    c.arrange(home_);
    EXPECT_EQ(c.expected(home_), mapi::ProfileServiceListPath());
  }
}

}  // namespace
