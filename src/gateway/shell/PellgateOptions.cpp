// See PellgateOptions.h.
#include "gateway/shell/PellgateOptions.h"

#include <cctype>
#include <cstddef>

#include "gateway/shell/SettingsCommand.h"

namespace shell {

// Accepts only one to five ASCII digits; the length cap keeps the value below 100000, so the sum
// cannot overflow int. Leading zeros pass ("08080" gives 8080), while "+80", " 80" and "0" are
// refused, and "70000" fails the range check below.
std::optional<int> ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

std::string PellgateUsage() {
  return "usage: pellgate [--web-port N] [--web-address ADDR]\n"
         "       pellgate [--web-port N] --import-now | --delete-log | --quit | --reload\n"
         "       pellgate [--web-port N] [--web-address ADDR] --web-url\n"
         "       pellgate --check-config\n" +
         SettingsCommandUsage() +
         "\n"
         "Without an action pellgate runs the gateway in the foreground; SIGTERM or\n"
         "SIGINT end it like Quit. The actions talk to the gateway that runs already,\n"
         "through its web interface (default 127.0.0.1:20080, or $PELL_WEB_PORT).\n"
         "  --import-now   forced fax import (\"Import now\")\n"
         "  --delete-log   empty the activity list (\"Delete log\")\n"
         "  --quit         end the gateway (\"Quit\")\n"
         "  --reload       read the settings, templates, cover pages and print\n"
         "                 command table again (as SIGHUP does); listener ports\n"
         "                 change at the next start\n"
         "  --web-url      print the web interface's address with its secret; open\n"
         "                 it once in the browser, which then keeps the secret in a\n"
         "                 cookie (the secret file is made when there is none)\n"
         "  --settings     show or change the settings by their stored names, with\n"
         "                 the checks and messages of the settings pages\n"
         "  --users        list, add, change or remove fax users (their list is\n"
         "                 enciphered for you); with a gateway running, both go\n"
         "                 through it, else to the stored settings\n"
         "  --check-config load the stored settings, name every value the gateway\n"
         "                 cannot work with (types, ranges, printer, journal,\n"
         "                 templates, cover pages) and exit 1 when there is one;\n"
         "                 values that have no effect are warnings (exit 0)\n"
         "  --version      print the version\n";
}

// Environment values are applied first so that the command line can override them, and a bad
// PELL_WEB_PORT ends parsing before any argument is read. Parsing stops at the first error, and
// the result keeps whatever options were set up to that point.
ParsedOptions ParsePellgateOptions(const std::vector<std::string>& args, const char* envPort,
                                   const char* envAddress) {
  ParsedOptions parsed;
  PellgateOptions& options = parsed.options;
  if (envPort && *envPort) {
    options.webPort = ParsePort(envPort);
    if (!options.webPort) {
      parsed.error = "PELL_WEB_PORT is not a port number: " + std::string(envPort);
      return parsed;
    }
  }
  if (envAddress && *envAddress) options.webAddress = envAddress;

  bool actionSeen = false;
  // Repeating the same action ("--quit --quit") is accepted. A second, different action sets the
  // error instead, which the loop condition sees and stops on.
  auto setAction = [&](PellgateOptions::Action action, const std::string& arg) {
    if (actionSeen && options.action != action) {
      parsed.error = "only one action at a time: " + arg;
      return;
    }
    actionSeen = true;
    options.action = action;
  };
  for (std::size_t i = 0; i < args.size() && parsed.error.empty(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    bool hasValue = false;
    std::string name = arg;
    // Only arguments that start with "--" are split at their first '='. So "--web-port=8080"
    // yields name "--web-port" and value "8080", while "-h=x" stays whole and ends as an unknown
    // argument.
    if (std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    // Uses the inline value when there is one; otherwise it consumes the next argument whatever it
    // looks like. So "--web-port --quit" reports "--quit" as a bad port number rather than reading
    // it as an action.
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) {
        parsed.error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    // When only --web-port or --web-address appear, the action stays kRun and the gateway runs
    // with those values.
    if (name == "--web-port") {
      if (!takeValue()) break;
      options.webPort = ParsePort(value);
      if (!options.webPort) parsed.error = "--web-port is not a port number: " + value;
    } else if (name == "--web-address") {
      if (!takeValue()) break;
      if (value.empty()) parsed.error = "--web-address needs an address";
      options.webAddress = value;
    } else if (hasValue) {
      parsed.error = name + " takes no value";
    } else if (arg == "--import-now") {
      setAction(PellgateOptions::Action::kImportNow, arg);
    } else if (arg == "--delete-log") {
      setAction(PellgateOptions::Action::kDeleteLog, arg);
    } else if (arg == "--quit") {
      setAction(PellgateOptions::Action::kQuit, arg);
    } else if (arg == "--reload") {
      setAction(PellgateOptions::Action::kReload, arg);
    } else if (arg == "--settings" || arg == "--users") {
      setAction(arg == "--users" ? PellgateOptions::Action::kUsers : PellgateOptions::Action::kSettings, arg);
      options.commandArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (arg == "--web-url") {
      setAction(PellgateOptions::Action::kWebUrl, arg);
    } else if (arg == "--check-config") {
      setAction(PellgateOptions::Action::kCheckConfig, arg);
    } else if (arg == "--help" || arg == "-h") {
      setAction(PellgateOptions::Action::kHelp, arg);
    } else if (arg == "--version") {
      setAction(PellgateOptions::Action::kVersion, arg);
    } else {
      parsed.error = "unknown argument: " + arg;
    }
  }
  return parsed;
}

}  // namespace shell
