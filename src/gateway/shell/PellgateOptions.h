// The command line of pellgate: run the daemon (no action), send one command
// to the daemon that runs already (--import-now, --delete-log, --quit), print
// the web interface's address with its secret (--web-url), or check the
// stored configuration and exit (--check-config).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shell {

struct PellgateOptions {
  enum class Action { kRun, kImportNow, kDeleteLog, kQuit, kReload, kCheckConfig, kWebUrl, kSettings, kUsers, kHelp, kVersion };
  Action action = Action::kRun;
  // --web-port N, else $PELL_WEB_PORT; unset means "the setting or the default".
  std::optional<int> webPort;
  // --web-address ADDR, else $PELL_WEB_ADDRESS; default loopback.
  std::string webAddress = "127.0.0.1";
  // --settings / --users: every word after it (see SettingsCommand.h).
  std::vector<std::string> commandArgs;
};

struct ParsedOptions {
  PellgateOptions options;
  std::string error;  // non-empty: the command line was bad (print it, exit 2)
};

// `args` without the program name. `envPort`/`envAddress` are the values of
// PELL_WEB_PORT / PELL_WEB_ADDRESS (nullptr when unset).
ParsedOptions ParsePellgateOptions(const std::vector<std::string>& args, const char* envPort,
                                   const char* envAddress);

// The usage text for --help.
std::string PellgateUsage();

// "20080" -> 20080; nothing for anything that is not a port number 1..65535.
std::optional<int> ParsePort(const std::string& text);

}  // namespace shell
