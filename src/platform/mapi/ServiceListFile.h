// The service list file MAPISVC.INF: its lines as read and written (8-bit
// text, or UTF-16 little-endian after a byte-order mark), where its two
// copies live, and the message services and providers it describes.
//
// Where the original looks, and what stands for it here, in this order:
//   directory of MSPST32.DLL (the store provider) -> the directory stores are
//     made in ($XDG_DATA_HOME/pellgate/mapi), once it exists
//   HKCU "Control Panel\MMCPL" value "mlcfg32.cpl"        -> its directory
//   HKLM "...\CurrentVersion\SharedDLLs" name with MSMAPI32.DLL -> its directory
//   the system directory ($XDG_CONFIG_HOME/pellmapi/system), when it holds one
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace mapi {

struct InfText {
  std::vector<std::string> lines;
  bool utf16 = false;  // the file began with the byte-order mark FF FE
};

// Lines end at each CR; a LF right after it is skipped; text after the last
// CR is not a line.
std::vector<std::string> SplitInfLines(const std::string& text);
// The file's bytes as lines, in the encoding its start shows.
InfText ParseInfText(const std::string& bytes);
// The bytes WriteInfFile writes.
std::string FormatInfText(const InfText& inf);
// False when the file cannot be read.
bool ReadInfFile(const std::string& path, InfText& inf);
// The lines each followed by CR LF, in the encoding the text was read with;
// written atomically.
std::error_code WriteInfFile(const std::string& path, const InfText& inf);

std::string MapiSystemDirectory();
std::string MapiSubsystemDirectory();
// The system copy: MAPISVC.INF in the system directory.
std::string SystemServiceListPath();
// The copy the messaging subsystem uses, by the search order above; empty
// when none is found.
std::string ProfileServiceListPath();

// One provider of a message service ("[XP_PELL]" and its lines).
struct ServiceProvider {
  std::string section;
  std::string dllName;     // PR_PROVIDER_DLL_NAME
  std::string display;     // PR_PROVIDER_DISPLAY
  std::string resourceType;   // PR_RESOURCE_TYPE, e.g. "MAPI_TRANSPORT_PROVIDER"
  std::string resourceFlags;  // PR_RESOURCE_FLAGS, e.g. "STATUS_PRIMARY_IDENTITY"
};

struct MessageServiceInfo {
  std::string name;         // the key under [Services]
  std::string displayName;  // PR_DISPLAY_NAME
  std::string dllName;      // PR_SERVICE_DLL_NAME
  std::string entryName;    // PR_SERVICE_ENTRY_NAME
  std::string resourceFlags;
  std::vector<ServiceProvider> providers;
  std::string listPath;  // the MAPISVC.INF it came from
};

// The value of `key` in `[section]`; empty when absent. Section and key
// names compare without regard to case.
std::string InfValue(const InfText& inf, const std::string& section, const std::string& key);
// The service `name` as the service list describes it (profile copy first,
// then the system copy). False with `problem` when it is not listed.
bool FindMessageService(const std::string& name, MessageServiceInfo& info, std::string& problem);

}  // namespace mapi
