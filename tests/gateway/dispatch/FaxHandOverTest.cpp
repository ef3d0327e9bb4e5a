/*
 * These tests check the code that hands a fax number to a fax program through the current user's
 * registry. EnsureHandOverKeys creates the PRINT and SERIENBRIEF keys. SetFaxNumberForDocument
 * writes the number as a string value under PRINT, and the value's name is built from the
 * document's file name and an extension list. Each test then reopens the PRINT key and reads the
 * value back, both as a string and as a raw typed value.
 */
#include "gateway/dispatch/FaxHandOver.h"

#include <gtest/gtest.h>

#include "gateway/shell/GatewaySettings.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/RegistryTestSupport.h"

namespace dispatch {
namespace {

// Every read-back in this file opens this key, because SetFaxNumberForDocument writes only to
// PRINT.
constexpr const char* kPrintKey = "Software\\VB and VBA Program Settings\\FRITZ!FAX\\PRINT";

class FaxHandOverTest : public RegistryHome {};

TEST_F(FaxHandOverTest, EnsureHandOverKeysCreatesPrintAndSerienbrief) {
  EnsureHandOverKeys();
  // Calling it a second time checks that keys which already exist are accepted rather than treated
  // as an error.
  EnsureHandOverKeys();  // a second call finds them
  for (const char* sub : {"PRINT", "SERIENBRIEF"}) {
    SCOPED_TRACE(sub);
    reg::RegistryKey key;
    EXPECT_EQ(reg::RegistryKey::Open(reg::Hive::kCurrentUser,
                                     std::string("Software\\VB and VBA Program Settings\\FRITZ!FAX\\") + sub, key),
              reg::Status::kOk);
  }
}

TEST_F(FaxHandOverTest, ValueIsNamedAfterTheJobsDocumentName) {
  const std::vector<std::string> defaults = DefaultExtensions();
  // A matching extension is found whatever its case, as REPORT.DOC shows. For ".pdf" the value
  // name is empty, so the number goes to the key's default value. Only the first "%s" of a format
  // is filled with the file name, so "Visio - %s (%s)" becomes "Visio - plan.vsd (%s)".
  struct Case {
    const char* path;
    std::vector<std::string> extensions;
    const char* valueName;  // "" is the key's default value
  } cases[] = {
      {"/tmp/fax/report.doc", defaults, "Microsoft Word - report.doc"},
      {"/tmp/fax/REPORT.DOC", defaults, "Microsoft Word - REPORT.DOC"},
      {"/tmp/fax/sheet.xls", defaults, "Microsoft Excel - sheet.xls"},
      {"/tmp/fax/scan.pdf", defaults, ""},
      {"/tmp/fax/body.txt", defaults, "body.txt"},
      {"/tmp/fax/letter.rtf", {".rtf"}, "letter.rtf"},  // an entry without ":" keeps the file name
      {"/tmp/fax/plan.vsd", {".vsd:Visio - %s (%s)"}, "Visio - plan.vsd (%s)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case writes its own number, such as "03012340" and then "03012341", so a value left
    // over from an earlier case cannot pass the check.
    std::string number = "0301234" + std::to_string(n++);
    ASSERT_TRUE(SetFaxNumberForDocument(c.path, number, c.extensions));
    reg::RegistryKey key;
    ASSERT_EQ(reg::RegistryKey::Open(reg::Hive::kCurrentUser, kPrintKey, key), reg::Status::kOk);
    std::string stored;
    ASSERT_EQ(key.QueryString(c.valueName, stored), reg::Status::kOk);
    EXPECT_EQ(stored, number);
    reg::Value raw;
    ASSERT_EQ(key.QueryValue(c.valueName, raw), reg::Status::kOk);
    EXPECT_EQ(raw.type, reg::kRegSz);
    EXPECT_EQ(raw.data, number + std::string(1, '\0'));  // with its terminating zero
  }
}

// The value name uses only the file name, so "/b/one.txt" overwrites the value written for
// "/a/one.txt". "two.txt" is not touched. An empty extension list names the value after the file
// name.
TEST_F(FaxHandOverTest, ValuesAreOverwrittenNeverRemoved) {
  ASSERT_TRUE(SetFaxNumberForDocument("/a/one.txt", "111", {}));
  ASSERT_TRUE(SetFaxNumberForDocument("/a/two.txt", "222", {}));
  ASSERT_TRUE(SetFaxNumberForDocument("/b/one.txt", "333", {}));
  reg::RegistryKey key;
  ASSERT_EQ(reg::RegistryKey::Open(reg::Hive::kCurrentUser, kPrintKey, key), reg::Status::kOk);
  std::string one, two;
  EXPECT_EQ(key.QueryString("one.txt", one), reg::Status::kOk);
  EXPECT_EQ(key.QueryString("two.txt", two), reg::Status::kOk);
  EXPECT_EQ(one, "333");
  EXPECT_EQ(two, "222");
}

}  // namespace
}  // namespace dispatch
