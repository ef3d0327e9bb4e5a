// Command-line parsing for faxsim.
#include "faxsim/FaxsimOptions.h"

#include <cstdlib>

#include "platform/sys/SysPaths.h"

namespace faxsim {

const char* const kFaxsimUsage =
    "usage: faxsim [run] [--printer NAME] [--rules FILE] [--journal PATH] [--msn MSN] [--once]\n"
    "       faxsim receive --from NUMBER [--station ID] --msn MSN [--journal PATH] FILE\n"
    "       faxsim burst --from NUMBER --msn MSN --count N [--sent] [--journal PATH] FILE\n"
    "       faxsim journal [--journal PATH]\n"
    "       faxsim check-config [--rules FILE] [--printer NAME]\n";

std::string DefaultRulesPath() { return sys::JoinPath(sys::ConfigDir(), "faxsim/rules"); }

std::optional<FaxsimOptions> ParseFaxsimOptions(const std::vector<std::string>& args, std::string& error) {
  FaxsimOptions options;
  std::size_t i = 0;
  // A first argument is read as the command word only when it does not start with "--", so "faxsim
  // --once" keeps the default kRun command.
  if (!args.empty() && args[0].rfind("--", 0) != 0) {
    const std::string& word = args[0];
    if (word == "run") options.command = FaxsimOptions::Command::kRun;
    else if (word == "receive") options.command = FaxsimOptions::Command::kReceive;
    else if (word == "burst") options.command = FaxsimOptions::Command::kBurst;
    else if (word == "journal") options.command = FaxsimOptions::Command::kJournal;
    else if (word == "check-config") options.command = FaxsimOptions::Command::kCheckConfig;
    else if (word == "help") options.command = FaxsimOptions::Command::kHelp;
    else {
      error = "unknown command: " + word;
      return std::nullopt;
    }
    // Skips the command word so that the option loop starts at the first option.
    i = 1;
  }
  std::vector<std::string> positional;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the option's value and moves i past it, so the loop's ++i lands
    // on the option after it; the value is taken as written, even when it starts with "--".
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--printer") ok = value(options.printer);
    else if (arg == "--rules") {
      ok = value(options.rulesPath);
      // Marks the path as named by the user; an empty path gets the default at the end, so only
      // this flag tells the two cases apart.
      options.rulesGiven = true;
    }
    else if (arg == "--journal") ok = value(options.journalPath);
    else if (arg == "--msn") ok = value(options.msn);
    else if (arg == "--from") ok = value(options.from);
    else if (arg == "--station") ok = value(options.station);
    else if (arg == "--once") options.once = true;
    else if (arg == "--sent") options.sent = true;
    else if (arg == "--count") {
      std::string text;
      ok = value(text);
      char* end = nullptr;
      // strtol with an end pointer lets the check below reject trailing text: "12x" stops at 'x'
      // and fails, as do "" and "0".
      if (ok) options.count = std::strtol(text.c_str(), &end, 10);
      if (ok && (text.empty() || *end != '\0' || options.count < 1 || options.count > 1000000)) {
        error = "--count needs a number from 1 to 1000000: " + text;
        return std::nullopt;
      }
    }
    else if (arg == "--help" || arg == "-h") options.command = FaxsimOptions::Command::kHelp;
    else if (arg.rfind("--", 0) == 0) {
      error = "unknown option: " + arg;
      return std::nullopt;
    } else {
      // Bare words are collected and checked after the loop, once the command is known.
      positional.push_back(arg);
    }
    // value() has already written the message.
    if (!ok) return std::nullopt;
  }
  if (options.command == FaxsimOptions::Command::kReceive || options.command == FaxsimOptions::Command::kBurst) {
    const std::string word = options.command == FaxsimOptions::Command::kBurst ? "burst" : "receive";
    if (positional.size() != 1) {
      error = word + " needs exactly one FILE";
      return std::nullopt;
    }
    if (options.from.empty() || options.msn.empty()) {
      error = word + " needs --from NUMBER and --msn MSN";
      return std::nullopt;
    }
    // count stays 0 only when --count was never given, because a given count has already been
    // checked to lie in 1..1000000.
    if (options.command == FaxsimOptions::Command::kBurst && options.count == 0) {
      error = "burst needs --count N";
      return std::nullopt;
    }
    options.file = positional[0];
  } else if (!positional.empty()) {
    error = "unexpected argument: " + positional[0];
    return std::nullopt;
  }
  // This check runs for every command, including one that keeps the default printer name, which
  // passes.
  if (options.printer.rfind("FRITZ", 0) != 0) {
    error = "the fax printer's name must begin with FRITZ: " + options.printer;
    return std::nullopt;
  }
  if (options.rulesPath.empty()) options.rulesPath = DefaultRulesPath();
  return options;
}

}  // namespace faxsim
