// The "quickview" driver: the Quick View Plus file viewer prints a file when
// it is registered. Linux has no such viewer, so normally the driver reports
// itself unavailable and declines every file; an administrator who has a
// viewer that prints with "-sprn FILE" can register its path in the registry
// stand-in under the viewer's class id (see README).
#pragma once

#include <string>

#include "gateway/dispatch/PrintDriver.h"
#include "gateway/dispatch/PrintDriverContext.h"

namespace dispatch {

class QuickViewPrintDriver final : public PrintDriver {
 public:
  // Detects the viewer once, here.
  explicit QuickViewPrintDriver(const PrintDriverContext& context);

  std::string Name() const override { return "quickview"; }
  // Installed, enabled by the setting QuickViewPlus, and not a ".pdf" file.
  bool CanPrint(const std::string& path) const override;
  bool IsAvailable() const override { return !programPath_.empty(); }
  int Print(const std::string& printer, const std::string& path, const std::string& coverPage) override;

  const std::string& ProgramPath() const { return programPath_; }

 private:
  const PrintDriverContext& context_;
  std::string programPath_;  // empty when not installed
};

// Where the viewer's in-process server is registered (HKEY_LOCAL_MACHINE).
constexpr char kQuickViewPlusServerKey[] =
    "SOFTWARE\\Classes\\CLSID\\{F0F08736-0C36-101B-B086-0020AF07D0F4}\\InProcServer32";

// The viewer program from its server path: the text from the file name's
// last "." replaced by "32.EXE" (appended when the file name has no ".").
std::string QuickViewProgramFromServer(const std::string& serverPath);

}  // namespace dispatch
