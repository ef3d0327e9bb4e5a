// Finds the fax program's printer among the local printers, and the notice
// shown when there is none (a line for the activity list and the web page,
// never a blocking box).
#pragma once

#include <string>
#include <vector>

// A message for the user raised while loading the settings, in both languages.
struct SettingsNotice {
  int stringId = 0;
  std::string caption;
  std::string german;
  std::string english;
  // The gateway cannot run on what was loaded (a hive that does not parse):
  // the start ends with this text instead of going on with defaults.
  bool stopsStart = false;
  // False for news the owner should read that is no fault (a new password).
  bool problem = true;

  const std::string& Text(const std::string& language) const { return language == "de" ? german : english; }
};

// The last name that begins with "FRITZ" (case-sensitive); empty when none.
std::string FindFaxPrinter(const std::vector<std::string>& printerNames);

// String 120: no fax printer found.
SettingsNotice NoFaxPrinterNotice();
