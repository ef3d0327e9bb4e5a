// GatewayApp: pellgate's start-up, run and shut-down. It builds the main
// window (the web interface), starts the worker and the listeners of the
// registered protocol servers in the order the gateway needs them, runs the
// message loop until Quit or a signal, and tears everything down in reverse.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/shell/CrashLeftovers.h"

#include "gateway/shell/GatewayEngine.h"
#include "gateway/shell/WebSettingsApi.h"

namespace shell {

class GatewayMainWindow;
class GatewayWorker;
class MessageLoop;
class TextTable;
class WebInterface;

class GatewayApp {
 public:
  struct Config {
    std::string webAddress = "127.0.0.1";
    int webPort = 0;
    std::string version;
    // Where a killed run may have left temporary files; asked once the
    // settings are loaded, swept before the listeners start.
    std::function<std::vector<SweepPlace>()> leftoverPlaces;
    SettingsServices settings;  // for the settings pages
  };

  GatewayApp(Config config, MessageLoop& loop);
  ~GatewayApp();
  GatewayApp(const GatewayApp&) = delete;
  GatewayApp& operator=(const GatewayApp&) = delete;

  // Start-up, message loop (SIGHUP or --reload: Reload()), shut-down. Returns the exit code: 0 after Quit,
  // SIGTERM or SIGINT; 1 when start-up failed ("Crash in OnInitDialog Line %d"
  // on stderr, with the step that failed).
  int Run();

  // The mail-processing and fax-import engines; either may be null. Set
  // before Run().
  void SetEngines(std::shared_ptr<DispatchEngine> dispatch, std::shared_ptr<ImportEngine> import) {
    dispatch_ = std::move(dispatch);
    import_ = std::move(import);
  }
  // The sender of spooled outgoing mail (may be null). Set before Run().
  void SetOutgoingMail(std::shared_ptr<PeriodicEngine> outgoingMail) { outgoingMail_ = std::move(outgoingMail); }

 private:
  void InitializeMainWindow();
  void ImportNowCommand();
  void Reload();
  void Shutdown();

  Config config_;
  MessageLoop& loop_;
  const TextTable& texts_;
  int progress_ = 0;
  bool listenersStarted_ = false;
  std::string dataDirectory_;
  std::string faxStatusPath_;
  std::unique_ptr<GatewayMainWindow> window_;
  std::shared_ptr<DispatchEngine> dispatch_;
  std::shared_ptr<ImportEngine> import_;
  std::shared_ptr<PeriodicEngine> outgoingMail_;
  std::unique_ptr<GatewayWorker> worker_;
  std::unique_ptr<WebInterface> web_;
};

}  // namespace shell
