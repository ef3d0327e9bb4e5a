// What `pellgate --check-config` finds beyond the loaded record: values stored
// with the wrong type or under a name nothing reads, and the files and the
// printer the settings point at. Errors keep the gateway from working as
// configured; warnings name a value that has no effect.
#pragma once

#include <string>
#include <vector>

#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/SettingsDeclarations.h"

struct ConfigFinding {
  bool warning = false;
  std::string text;
};

// The declared name closest to `name` (ignoring case), when it is close
// enough to be a misspelling; empty otherwise.
std::string LikelyIntendedName(const std::string& name, const std::vector<std::string>& known);

// Walks the two settings keys of HKCU and their groups' subkeys.
std::vector<ConfigFinding> CheckStoredValues(const std::vector<DeclaredValue>& declared);

struct InstallationPaths {
  std::string programDirectory;    // the mail templates
  std::string coverPageDirectory;  // "<name>.rtf" per cover page
};

// The fax printer exists in the configured print system, the journal path
// (when set) is a readable file, each mail template is there and not empty,
// and each fax user's cover page exists.
std::vector<ConfigFinding> CheckInstallation(const GatewaySettings& settings, const InstallationPaths& paths);
