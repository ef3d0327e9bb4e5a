// The "did you mean" of --check-config: a misspelling finds the declared
// name, something unrelated finds nothing.
#include <gtest/gtest.h>

#include "gateway/shell/ConfigCheck.h"

namespace {

TEST(ConfigCheck, LikelyIntendedName) {
  std::vector<std::string> names;
  for (const DeclaredValue& value : DeclaredSettingValues()) names.push_back(value.name);
  struct Case {
    const char* stored;
    const char* intended;
  } cases[] = {
      {"ProxySMPT", "ProxySMTP"},      // two letters swapped
      {"proxysmtp", "ProxySMTP"},      // case alone is no error in the registry, but still the name
      {"FaxSpooltime", "FaxSpoolTime"},
      {"PrinterNme", "PrinterName"},   // one left out
      {"CityCodes", "CityCode"},
      {"Recipient", "Recipients"},
      {"WebPorts", "WebPort"},
      {"Colour", ""},                  // nothing like it
      {"Port", ""},                    // too short to guess between PortSMTP and PortPOP3
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(c.intended, LikelyIntendedName(c.stored, names));
  }
}

}  // namespace
