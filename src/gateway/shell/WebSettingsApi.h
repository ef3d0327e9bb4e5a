// The settings pages' JSON API: reading the settings record for the pages,
// confirming a page through SettingsEditor, the fax users, hints, the journal
// chooser and the front pages. Passwords never leave; texts go out as UTF-8
// and come in as UTF-8, stored as Windows-1252. Not here: who may call it
// (the web interface's checks run before every route).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gateway/shell/StoreFolder.h"

namespace httplib {
class Server;
}

class GatewaySettings;

namespace shell {

// What the pages need from the engines above the shell.
struct SettingsServices {
  // The "quickview" print method reports itself available.
  std::function<bool()> quickViewAvailable;
  // The front page at `rtfPath` laid out by the gateway's own RTF printing,
  // as a PDF, or (`png`) its first page as a PNG; empty with `error` set
  // when it cannot be rendered.
  std::function<std::string(const std::string& rtfPath, bool png, std::string& error)> renderPreview;
  // The front page folder ("frontpage" in the program directory).
  std::string coverPageDirectory;
  // Runs CreateFaxFolders; an empty text when it worked, else the reason.
  std::function<std::string()> createFaxFolders;
  // The folder browser: the stores (empty `storeId`) or the folders below
  // `folderId`; an empty list with `error` when the store cannot be read.
  std::function<std::vector<StoreFolder>(const std::string& storeId, const std::string& folderId, std::string& error)>
      folders;
  // Opens a front page in the desktop's RTF editor without waiting; empty
  // when started, else the reason. Unset where no desktop runs.
  std::function<std::string(const std::string& rtfPath)> openInEditor;
  // The mail profile names, for the fax import page.
  std::function<std::vector<std::string>()> profiles;
};

// Header every changing request must carry (a foreign page cannot send it
// without a preflight that is never granted).
inline constexpr const char* kSettingsActionHeader = "X-Pellgate-Action";

void InstallSettingsRoutes(httplib::Server& server, GatewaySettings& settings, SettingsServices services);

}  // namespace shell
