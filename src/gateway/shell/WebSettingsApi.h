// The settings pages' JSON API: reading the settings record for the pages,
// confirming a page through SettingsEditor, the fax users, hints, the journal
// chooser and the front pages. Passwords never leave; texts go out as UTF-8
// and come in as UTF-8, stored as Windows-1252. Not here: who may call it
// (the web interface's checks run before every route).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

class GatewaySettings;

namespace shell {

// What the pages need from the engines above the shell.
struct SettingsServices {
  // The "quickview" print method reports itself available.
  std::function<bool()> quickViewAvailable;
  // The front page at `rtfPath` as a PDF, laid out by the gateway's own RTF
  // printing; empty with `error` set when it cannot be rendered.
  std::function<std::string(const std::string& rtfPath, std::string& error)> renderPreview;
  // The front page folder ("frontpage" in the program directory).
  std::string coverPageDirectory;
  // Runs CreateFaxFolders; an empty text when it worked, else the reason.
  std::function<std::string()> createFaxFolders;
  // The mail profile names, for the fax import page.
  std::function<std::vector<std::string>()> profiles;
};

// Header every changing request must carry (a foreign page cannot send it
// without a preflight that is never granted).
inline constexpr const char* kSettingsActionHeader = "X-Pellgate-Action";

void InstallSettingsRoutes(httplib::Server& server, GatewaySettings& settings, SettingsServices services);

}  // namespace shell
