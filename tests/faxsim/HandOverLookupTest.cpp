// Finding the number the gateway announced for a document name.
#include "faxsim/HandOverLookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/registry/RegistryKey.h"

namespace faxsim {
namespace {

TEST(HandOverLookup, ReadsTheValueNamedAfterTheDocument) {
  std::string home = std::filesystem::temp_directory_path() / "handover_XXXXXX";
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);

  EXPECT_EQ(LookupHandOverNumber("before.txt"), "");  // no key yet

  reg::RegistryKey key;
  ASSERT_EQ(reg::RegistryKey::Create(reg::Hive::kCurrentUser, kHandOverKey, key), reg::Status::kOk);
  ASSERT_EQ(key.SetString("brief.txt", "0401234"), reg::Status::kOk);
  ASSERT_EQ(key.SetString("Microsoft Word - report.doc", " 0301111 "), reg::Status::kOk);
  ASSERT_EQ(key.SetString("", "0899999"), reg::Status::kOk);
  ASSERT_EQ(key.SetString("blank.txt", "   "), reg::Status::kOk);
  ASSERT_EQ(key.SetDword("number.txt", 1234), reg::Status::kOk);

  const struct {
    const char* documentName;
    const char* number;
  } cases[] = {
      {"brief.txt", "0401234"},
      {"Microsoft Word - report.doc", "0301111"},
      {"", "0899999"},
      {"BRIEF.TXT", "0401234"},  // value names ignore case, as in the original registry
      {"other.txt", "0899999"},  // no value of its own: the default value
      {"blank.txt", ""},
      {"number.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.documentName);
    EXPECT_EQ(LookupHandOverNumber(c.documentName), c.number);
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace faxsim
