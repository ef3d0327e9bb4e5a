// pellgate: the mail-to-fax gateway daemon, or with an action (--import-now,
// --delete-log, --quit) a command to the daemon that runs already, the web
// interface's address (--web-url), the settings and fax users (--settings,
// --users), or a check of the stored configuration (--check-config).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/dispatch/GatewayEngines.h"
#include "gateway/dispatch/OutgoingMailEngine.h"
#include "gateway/import/FaxImportEngine.h"
#include "gateway/servers/GatewayServers.h"
#include "gateway/servers/MailSeal.h"
#include "gateway/dispatch/CoverPages.h"
#include "gateway/dispatch/CoverPagePreview.h"
#include "gateway/shell/AddActivity.h"
#include "gateway/shell/ConfigCheck.h"
#include "gateway/shell/ControlClient.h"
#include "gateway/shell/GatewayApp.h"
#include "gateway/shell/InstanceLock.h"
#include "gateway/shell/LocalSettingsAccess.h"
#include "gateway/shell/RemoteSettingsAccess.h"
#include "gateway/shell/SettingsCommand.h"
#include "gateway/shell/MessageLoop.h"
#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/PellgateOptions.h"
#include "gateway/shell/ProgramDirectory.h"
#include "gateway/shell/ServiceManager.h"
#include "gateway/shell/SettingsCheck.h"
#include "gateway/shell/TextTable.h"
#include "gateway/shell/WebAccess.h"
#include "gateway/shell/WebSecret.h"
#include "gateway/shell/WebPortSetting.h"
#include "mail/MailSpoolerSettings.h"
#include "platform/mapi/ProfileAdmin.h"
#include "platform/print/PrinterList.h"
#include "platform/sys/SysPaths.h"

#ifndef PELL_VERSION
#define PELL_VERSION "0"
#endif

namespace {

int SendAction(const char* command, const shell::PellgateOptions& options, int port) {
  std::string error = shell::SendControlCommand(command, options.webAddress, port);
  if (!error.empty()) {
    std::fprintf(stderr, "pellgate: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// The address to open once in the browser. Makes the secret when the daemon
// has not run yet, so a script may ask before it starts.
int PrintWebUrl(const shell::PellgateOptions& options, int port) {
  shell::WebSecret secret = shell::LoadOrCreateWebSecret(shell::WebSecretPath());
  if (!secret.error.empty()) {
    std::fprintf(stderr, "pellgate: %s\n", secret.error.c_str());
    return 1;
  }
  std::printf("%s\n", shell::WebUrl(options.webAddress, port, secret.token).c_str());
  return 0;
}

// --settings / --users. With a gateway running (it holds the instance lock)
// the edit goes through it; else this process holds the lock, so none can
// start meanwhile, and edits the stored settings.
int RunSettingsAction(const shell::PellgateOptions& options, int port) {
  bool users = options.action == shell::PellgateOptions::Action::kUsers;
  shell::ParsedSettingsCommand parsed = shell::ParseSettingsCommand(users, options.commandArgs);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "pellgate: %s\n%s", parsed.error.c_str(), shell::PellgateUsage().c_str());
    return 2;
  }
  std::optional<std::string> password;
  if (parsed.command.passwordFromStdin) {
    std::string text;
    for (int c; (c = std::getchar()) != EOF;) text += static_cast<char>(c);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) {
      std::fprintf(stderr, "pellgate: --password-stdin read no password\n");
      return 1;
    }
    password = text;
  }
  shell::InstanceLock instance;
  if (instance.Acquire(shell::InstanceLockPath()).empty()) {
    SettingsProbe probe;
    probe.createFirstFaxUser = false;
    for (const SettingsNotice& notice : Settings().Load(probe)) {
      // A hive that does not parse would be written over by the save.
      if (notice.stopsStart) {
        std::fprintf(stderr, "pellgate: %s\n", notice.Text(shell::LanguageFromEnvironment()).c_str());
        return 1;
      }
    }
    shell::LocalSettingsAccess access(Settings());
    return shell::RunSettingsCommand(parsed.command, access, password, stdout, stderr);
  }
  shell::WebSecret secret = shell::ReadWebSecret(shell::WebSecretPath());
  if (!secret.error.empty()) {
    std::fprintf(stderr, "pellgate: a gateway runs, but %s\n", secret.error.c_str());
    return 1;
  }
  shell::RemoteSettingsAccess access(options.webAddress, port, secret.token, shell::LanguageFromEnvironment());
  return shell::RunSettingsCommand(parsed.command, access, password, stdout, stderr);
}

// Loads the settings as the daemon would and names what it cannot work with
// (exit 1) or what has no effect (a warning; exit 0 when that is all).
int CheckConfiguration() {
  dispatch::OutgoingMailEngine outgoingMail(Settings());  // its settings group is checked too
  const std::string language = shell::LanguageFromEnvironment();
  std::vector<ConfigFinding> findings;
  SettingsProbe probe;
  probe.createFirstFaxUser = false;
  for (const SettingsNotice& notice : Settings().Load(probe)) findings.push_back({!notice.problem, notice.Text(language)});
  for (const std::string& problem : CheckSettings(Settings())) findings.push_back({false, problem});
  for (ConfigFinding& finding : CheckStoredValues(DeclaredSettingValues())) findings.push_back(std::move(finding));
  InstallationPaths paths{ProgramDirectory(), dispatch::CoverPageDirectory(ProgramDirectory())};
  // The gateway seeds the shipped cover pages at start; judge what it would find.
  dispatch::SeedCoverPages(sys::JoinPath(InstalledResourcesDirectory(), "frontpage"), paths.coverPageDirectory);
  for (ConfigFinding& finding : CheckInstallation(Settings(), paths)) findings.push_back(std::move(finding));

  bool errors = false;
  for (const ConfigFinding& finding : findings) {
    std::printf("%s%s\n", finding.warning ? "warning: " : "", finding.text.c_str());
    errors = errors || !finding.warning;
  }
  if (findings.empty()) std::printf("configuration OK\n");
  return errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  shell::ParsedOptions parsed =
      shell::ParsePellgateOptions(args, std::getenv("PELL_WEB_PORT"), std::getenv("PELL_WEB_ADDRESS"));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "pellgate: %s\n%s", parsed.error.c_str(), shell::PellgateUsage().c_str());
    return 2;
  }
  const shell::PellgateOptions& options = parsed.options;
  int port = options.webPort ? *options.webPort : shell::WebPortSetting();

  using Action = shell::PellgateOptions::Action;
  switch (options.action) {
    case Action::kHelp:
      std::fputs(shell::PellgateUsage().c_str(), stdout);
      return 0;
    case Action::kVersion:
      std::printf("pellgate %s\n", PELL_VERSION);
      return 0;
    case Action::kImportNow:
      return SendAction("import-now", options, port);
    case Action::kDeleteLog:
      return SendAction("delete-log", options, port);
    case Action::kQuit:
      return SendAction("quit", options, port);
    case Action::kReload:
      return SendAction("reload", options, port);
    case Action::kCheckConfig:
      return CheckConfiguration();
    case Action::kWebUrl:
      return PrintWebUrl(options, port);
    case Action::kSettings:
    case Action::kUsers:
      return RunSettingsAction(options, port);
    case Action::kRun:
      break;
  }

  // Before anything is read or written: a second gateway would share the
  // spool, the hive and the fax printer with the first.
  shell::InstanceLock instance;
  if (std::string error = instance.Acquire(shell::InstanceLockPath()); !error.empty()) {
    std::fprintf(stderr, "%spellgate: %s\n", shell::JournalLevelPrefix(3).c_str(), error.c_str());
    return 1;
  }

#ifdef PELL_TOOLS_DIR
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (path + ":" PELL_TOOLS_DIR).c_str(), 1);
#endif
  try {
    shell::MessageLoop loop;  // first: blocks the quit signals for every thread
    GatewayServers servers(Settings());  // registers SMTP and POP3; the app starts and stops them
    dispatch::GatewayEngineOptions engineOptions;
    engineOptions.dataDirectory = sys::JoinPath(sys::CommonApplicationDataDir(), "Marrowgate");
    engineOptions.programDirectory = ProgramDirectory();
    engineOptions.resourceDirectory = InstalledResourcesDirectory();
    engineOptions.messages.activity = [](const std::string& text) { AddActivity(text); };
    engineOptions.messages.notice = [](const std::string& text) { shell::AddNotice(text); };
    engineOptions.statusLine = [] { return shell::StatusLine(); };
    engineOptions.setStatusLine = [](const std::string& text) { shell::SetStatusLine(text); };
    dispatch::GatewayEngines engines(std::move(engineOptions));
    shell::GatewayApp::Config config{options.webAddress, port, PELL_VERSION, {}, {}};
    config.leftoverPlaces = [] {
      using namespace std::chrono_literals;
      // The spools are this gateway's alone (the instance lock is held); the
      // mail spool and the print queue are shared with other programs.
      return std::vector<shell::SweepPlace>{
          {Settings().spoolDirectory.Get(), true, 0s, RescueSealedMail},
          {MailSpoolerSettings::Instance().SpoolDirectory(), false, 300s},
          {print::PrintersDirectory(), true, 300s},
      };
    };
    config.settings.quickViewAvailable = [&engines] { return engines.QuickViewAvailable(); };
    config.settings.renderPreview = dispatch::RenderCoverPagePreview;
    config.settings.coverPageDirectory = dispatch::CoverPageDirectory(ProgramDirectory());
    config.settings.profiles = [] {
      std::vector<std::string> names;
      mapi::ProfileAdmin::ListProfiles(names);
      return names;
    };
    shell::GatewayApp app(std::move(config), loop);
    VOdediVuraza& importer = engines.Mailer();
    importer.SetFaxQueue(&engines.FaxQueue());
    importer.SetStatusWindow([](const std::string& text) { shell::SetStatusLine(text); });
    importer.SetLanguage(shell::LanguageFromEnvironment());
    auto importEngine = std::make_shared<FaxImportEngine>(importer, Settings(), dispatch::UserMessages{
        [](const std::string& text) { AddActivity(text); }, [](const std::string& text) { shell::AddNotice(text); }});
    app.SetEngines(engines.Dispatcher(), importEngine);
    auto outgoing = std::make_shared<dispatch::OutgoingMailEngine>(Settings());
    outgoing->SetMessages(dispatch::UserMessages{[](const std::string& text) { AddActivity(text); }, {}});
    app.SetOutgoingMail(outgoing);
    return app.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellgate: %s\n", e.what());
    return 1;
  }
}
