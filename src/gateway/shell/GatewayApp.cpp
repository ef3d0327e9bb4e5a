// See GatewayApp.h.
#include "gateway/shell/GatewayApp.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <tuple>
#include <unistd.h>

#include "gateway/shell/AddActivity.h"
#include "gateway/shell/MailProfileSetup.h"
#include "gateway/shell/GatewayMainWindow.h"
#include "gateway/shell/GatewaySettings.h"
#include "gateway/shell/GatewayWorker.h"
#include "gateway/shell/MessageLoop.h"
#include "gateway/shell/ServerHost.h"
#include "gateway/shell/ServiceManager.h"
#include "gateway/shell/SettingsDeclarations.h"
#include "gateway/shell/TextTable.h"
#include "gateway/shell/WebAccess.h"
#include "gateway/shell/WebInterface.h"
#include "gateway/shell/WebSecret.h"
#include "platform/registry/RegistryKey.h"
#include "platform/sys/SysPaths.h"
#include "trace/TraceLine.h"

namespace shell {
namespace {

std::string Format(std::string text, const std::string& value) {
  if (std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

GatewayApp::GatewayApp(Config config, MessageLoop& loop)
    : config_(std::move(config)), loop_(loop), texts_(TextTable::For(LanguageFromEnvironment())) {}

GatewayApp::~GatewayApp() { Shutdown(); }

int GatewayApp::Run() {
  try {
    // The main window: its data directory holds the activity log.
    progress_ = 4;
    dataDirectory_ = sys::JoinPath(sys::CommonApplicationDataDir(), "Marrowgate");
    if (!sys::EnsureDirectory(dataDirectory_)) throw std::runtime_error("cannot create " + dataDirectory_);
    GatewayMainWindow::Options options;
    options.activityLogPath = sys::JoinPath(dataDirectory_, "activity.log");
    options.echoToStderr = true;
    window_ = std::make_unique<GatewayMainWindow>(options);
    // Published at once, not after the worker starts: the settings load
    // reports a missing fax printer as an activity line, which must not be lost.
    PublishMainWindow(window_.get());
    InitializeMainWindow();
  } catch (const std::exception& e) {
    const std::string error = JournalLevelPrefix(3);
    std::fprintf(stderr, "%sCrash in OnInitDialog Line %d\n", error.c_str(), progress_);
    std::fprintf(stderr, "%spellgate: %s\n", error.c_str(), e.what());
    NotifyServiceManager("STATUS=start failed: " + std::string(e.what()));
    Shutdown();
    return 1;
  } catch (...) {
    std::fprintf(stderr, "Crash in OnInitDialog Line %d\n", progress_);
    Shutdown();
    return 1;
  }

  NotifyServiceManager("READY=1\nSTATUS=" + Format(texts_.Get("activity.started"), "http://" + web_->Endpoint() + "/"));
  int signal = loop_.Run();
  NotifyServiceManager("STOPPING=1");
  if (signal != 0) TraceLine("Signal %d: quitting", signal);
  Shutdown();
  return 0;
}

void GatewayApp::InitializeMainWindow() {
  progress_ = 1;
  if (dispatch_) dispatch_->Prepare();

  progress_ = 2;
  if (::chdir(dataDirectory_.c_str()) != 0) throw std::runtime_error("cannot enter " + dataDirectory_);
  faxStatusPath_ = sys::JoinPath(dataDirectory_, "faxqueue.dat");

  // Steps 3 (fax status collection), 6 and 8 (mail-store session) come with
  // their subsystems; 4 and 5 (system menu, tray icon) have no counterpart:
  // the web interface opens at step 11, once the worker can take commands.

  progress_ = 7;
  // What would have been message boxes (no fax printer, an unreadable
  // settings file) become notices: visible in the page, never blocking.
  // A hive that does not parse stops the start: its defaults include the
  // built-in user and other ports than the ones configured.
  for (const SettingsNotice& notice : Settings().Load()) {
    window_->AddNotice(notice.Text(texts_.Language()));
    if (notice.stopsStart) throw std::runtime_error(notice.Text(texts_.Language()));
  }
  if (config_.leftoverPlaces) {
    if (int swept = SweepCrashLeftovers(config_.leftoverPlaces()); swept > 0)
      window_->AddActivity(Format(texts_.Get("activity.leftoversSwept"), std::to_string(swept)));
  }

  progress_ = 8;
  EnsureMailProfile(*window_, texts_);

  progress_ = 9;
  WorkerTasks tasks;
  tasks.dispatch = dispatch_;
  tasks.import = import_;
  tasks.outgoingMail = outgoingMail_;
  GatewayMainWindow* window = window_.get();
  tasks.afterPass = [window] { window->SetFaxCounter(Settings().recordCount.load()); };
  tasks.reload = [this] { Reload(); };

  progress_ = 10;
  worker_ = std::make_unique<GatewayWorker>(std::move(tasks));

  progress_ = 11;
  WebSecret secret = LoadOrCreateWebSecret(WebSecretPath());
  if (!secret.error.empty()) throw std::runtime_error(secret.error);
  web_ = std::make_unique<WebInterface>(
      *window_,
      WebCommands{
          [this] { window_->DeleteLog(); },
          [this] { ImportNowCommand(); },
          [this] {
            window_->AddActivity(texts_.Get("activity.quitRequested"));
            loop_.PostQuit();
          },
          [this] { loop_.PostReload(); },
          config_.settings,
      },
      config_.version, secret.token);
  web_->Start(config_.webAddress, config_.webPort);
  // The secret goes to a terminal only: a log file or journal may be read
  // by others.
  if (::isatty(STDERR_FILENO)) {
    std::fprintf(stderr, "pellgate: open %s in the browser\n",
                 WebUrl(config_.webAddress, web_->Port(), secret.token).c_str());
  } else {
    std::fprintf(stderr, "pellgate: \"pellgate --web-url\" prints the web interface's address with its secret\n");
  }
  window_->SetInformationLine("");
  window_->AddActivity(Format(texts_.Get("activity.started"), "http://" + web_->Endpoint() + "/"));

  progress_ = 12;
  ServerHost::Instance().SetActivitySink([](const std::string& text) { AddActivity(text); });
  std::vector<std::string> unbound = ServerHost::StartAll();
  listenersStarted_ = true;
  // A gateway without its SMTP or POP3 port is no use, and a service
  // manager only sees the failure in the exit status.
  if (!unbound.empty()) throw std::runtime_error(unbound.front());

  loop_.SetReloadHandler([this] {
    NotifyServiceManager("RELOADING=1");
    window_->AddActivity(texts_.Get("activity.reloadRequested"));
    worker_->RequestReload();
  });

  progress_ = 13;
  if (Settings().FaxUserRecords().empty()) window_->AddNotice(texts_.Get("activity.noFaxUsers"));
}

void GatewayApp::ImportNowCommand() {
  window_->AddActivity(texts_.Get("activity.importRequested"));
  if (!import_) {
    window_->AddActivity(texts_.Get("activity.noImportEngine"));
    return;
  }
  worker_->RequestImportNow();
}

// On the worker thread. A hive that does not parse is not loaded at all, so
// the running settings stay whole; listener ports are only read at start.
void GatewayApp::Reload() {
  reg::RegistryKey probe;
  reg::Status status = reg::RegistryKey::Open(reg::Hive::kCurrentUser, SettingsKeys().front(), probe);
  if (status == reg::Status::kCorrupt || status == reg::Status::kIoError) {
    std::string line = Format(texts_.Get("activity.reloadFailed"), reg::HiveProblem(reg::Hive::kCurrentUser));
    window_->AddActivity(line);
    window_->AddNotice(line);
    NotifyServiceManager("READY=1");
    return;
  }
  const int smtpPort = Settings().proxySmtp, pop3Port = Settings().proxyPop3;
  for (const SettingsNotice& notice : Settings().Load()) window_->AddNotice(notice.Text(texts_.Language()));
  if (dispatch_) dispatch_->Reload();
  for (auto [name, before, now] : {std::tuple{"ProxySMTP", smtpPort, Settings().proxySmtp.load()},
                                   std::tuple{"ProxyPOP3", pop3Port, Settings().proxyPop3.load()}}) {
    // The running listener keeps its port; the record says what the next start takes.
    if (before != now)
      window_->AddActivity(Format(Format(texts_.Get("activity.portAtNextStart"), name), std::to_string(now)));
  }
  window_->AddActivity(Format(texts_.Get("activity.reloaded"),
                              std::to_string(Settings().FaxUserRecords().size())));
  NotifyServiceManager("READY=1");
}

// The web interface first, so no command arrives meanwhile; then the worker
// (at most ten tests of a second); then the listeners, whose sessions may
// still add activity lines, so the window goes last. Safe to call more than
// once and after a failed start.
void GatewayApp::Shutdown() {
  if (web_) {
    web_->Stop();
    web_.reset();
  }
  if (worker_) {
    worker_->Stop();
    worker_.reset();
  }
  if (listenersStarted_) {
    ServerHost::StopAll();
    listenersStarted_ = false;
  }
  PublishMainWindow(nullptr);
  outgoingMail_.reset();
  import_.reset();
  dispatch_.reset();
  window_.reset();
}

}  // namespace shell
