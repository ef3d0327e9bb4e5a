// The "shell" driver, the last resort for every file: the file type's command
// from the print command table (a program started with the file), a print
// script run in the script host, or the print system's "printto" verb.
#pragma once

#include <string>

#include "gateway/dispatch/PrintCommandTable.h"
#include "gateway/dispatch/PrintDriver.h"
#include "gateway/dispatch/PrintDriverContext.h"

namespace dispatch {

class ShellPrintDriver final : public PrintDriver {
 public:
  explicit ShellPrintDriver(const PrintDriverContext& context) : context_(context) {}

  std::string Name() const override { return "shell"; }
  bool IsAvailable() const override { return true; }
  int Print(const std::string& printer, const std::string& path, const std::string& coverPage) override;
  void Reload() override { tableLoaded_ = false; }

  // The table's command for path; loads the table on first use.
  std::string BuildCommand(const std::string& path, const std::string& printer);

 private:
  int RunPrintScript(const std::string& script, const std::string& printer, const std::string& path);
  int StartCommand(const std::string& command, const std::string& path);
  int PrintWithVerb(const std::string& printer, const std::string& path, bool quoted);

  const PrintDriverContext& context_;
  PrintCommandTable table_;
  bool tableLoaded_ = false;  // false again after Reload()
};

// The text handed to the script host for a "script:" command: what follows
// the seven characters "script:", without the blanks after them.
std::string ScriptTextOfCommand(const std::string& command);

}  // namespace dispatch
