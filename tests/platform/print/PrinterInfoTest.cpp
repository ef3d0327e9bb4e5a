/*
 * Tests PrinterInfo's page size in device pixels, the text form of its settings and its
 * validation. ParsePrinterSettings applies key=value lines over the defaults of 600 dpi and A4 and
 * reports a bad line as "line N: ...". ValidatePrinterInfo returns a message that is empty when
 * the info is usable.
 */
#include "platform/print/PrinterInfo.h"

#include <gtest/gtest.h>

namespace print {
namespace {

// Pixels are the paper size in inches times dpi, with the fraction dropped. A4 at 600 dpi gives
// 210/25.4*600 ≈ 4960.6 → 4960 wide and 297/25.4*600 ≈ 7015.7 → 7015 high. Legal at 72 dpi gives
// 8.5×72 = 612 by 14×72 = 1008. Paper names match without regard to case.
TEST(PrinterInfo, PageSizeInDevicePixels) {
  struct Case {
    const char* paper;
    int dpi;
    int width;
    int height;
  } cases[] = {
      {"A4", 600, 4960, 7015},   // 210 x 297 mm
      {"a4", 200, 1653, 2338},
      {"Letter", 300, 2550, 3300},
      {"Legal", 72, 612, 1008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.paper) + "@" + std::to_string(c.dpi));
    PrinterInfo info;
    info.paper = c.paper;
    info.dpi = c.dpi;
    EXPECT_EQ(info.PageWidthPixels(), c.width);
    EXPECT_EQ(info.PageHeightPixels(), c.height);
  }
}

TEST(PrinterInfo, SettingsFileRoundTrip) {
  PrinterInfo info;
  info.name = "FRITZfax";
  info.driverName = "FRITZ!fax Treiber";
  info.portName = "FRITZfax:";
  info.dpi = 200;
  info.paper = "Letter";
  info.arrivalKey = "Software\\VB and VBA Program Settings\\FRITZ!FAX\\PRINT";
  std::string error;
  PrinterInfo back = ParsePrinterSettings("FRITZfax", FormatPrinterSettings(info), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(back.name, "FRITZfax");
  EXPECT_EQ(back.driverName, info.driverName);
  EXPECT_EQ(back.portName, info.portName);
  EXPECT_EQ(back.dpi, 200);
  EXPECT_EQ(back.paper, "Letter");
  EXPECT_EQ(back.arrivalKey, info.arrivalKey);
}

// A bad line leaves its field at the default, and parsing goes on. "garbage" followed by
// resolution=200 still ends at 200 dpi, and a bad second paper line keeps the A4 from the first.
// Comments, blank lines and blanks around '=' are accepted, and unknown keys are ignored without
// an error.
TEST(PrinterInfo, BadSettingsKeepDefaultsAndNameTheLine) {
  struct Case {
    const char* text;
    const char* errorStart;  // "" for no error
    int dpi;
    const char* paper;
  } cases[] = {
      {"resolution=300\n", "", 300, "A4"},
      {"# comment\n\nresolution = 300 \n", "", 300, "A4"},
      {"resolution=-600\n", "line 1: bad resolution", 600, "A4"},
      {"resolution=99999999999999999999\n", "line 1: bad resolution", 600, "A4"},
      {"resolution=300dpi\n", "line 1: bad resolution", 600, "A4"},
      {"paper=A4\npaper=B17\n", "line 2: unknown paper", 600, "A4"},
      {"garbage\nresolution=200\n", "line 1: no '='", 200, "A4"},
      {"colour=yes\n", "", 600, "A4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    PrinterInfo info = ParsePrinterSettings("P", c.text, &error);
    // rfind(prefix, 0) == 0 is a starts-with test. It passes for an empty prefix, so the next
    // check demands an empty error in that case.
    EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
    if (!*c.errorStart) {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(info.dpi, c.dpi);
    EXPECT_EQ(info.paper, c.paper);
  }
}

// Rejects empty names, "..", and names holding '/'. A dpi of 10 and paper A0 are refused, while
// lowercase "letter" is accepted.
TEST(PrinterInfo, ValidationRejectsUnusableNamesAndValues) {
  struct Case {
    const char* name;
    int dpi;
    const char* paper;
    bool ok;
  } cases[] = {
      {"FRITZfax", 600, "A4", true},
      {"FRITZfax Color", 200, "letter", true},
      {"", 600, "A4", false},
      {"..", 600, "A4", false},
      {"a/b", 600, "A4", false},
      {"P", 10, "A4", false},
      {"P", 600, "A0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrinterInfo info;
    info.name = c.name;
    info.dpi = c.dpi;
    info.paper = c.paper;
    EXPECT_EQ(ValidatePrinterInfo(info).empty(), c.ok) << ValidatePrinterInfo(info);
  }
}

}  // namespace
}  // namespace print
